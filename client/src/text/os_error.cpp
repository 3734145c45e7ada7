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
#ifdef _WIN32
    // Windows' own codes (GetLastError) are worded by FormatMessage, not strerror.
    if (error.category() == std::system_category()) {
        std::string message = error.message();
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
        return fmt::format("{} (os error {})", message, error.value());
    }
#endif
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

} // namespace velmora::text
