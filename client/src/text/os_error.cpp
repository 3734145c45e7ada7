#include "text/os_error.hpp"

#include <fmt/format.h>

namespace velmora::text {

std::string os_error_text(int code)
{
    // libstdc++ words the generic category with the thread-safe strerror_r.
    return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

std::string os_error_text(std::error_code const& error)
{
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

} // namespace velmora::text
