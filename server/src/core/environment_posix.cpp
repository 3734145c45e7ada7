/*
 * Looks a variable up with getenv and copies its text, since later environment changes may
 * overwrite it.
 */
#include "core/environment.hpp"

#include <cstdlib>

namespace velmora {

std::optional<std::string> process_environment(std::string const& name)
{
    if (char const* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

} // namespace velmora
