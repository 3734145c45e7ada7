#pragma once
// Reading the process environment through a function value, so that the code
// that depends on variables can be tested without touching the real process.

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// Returns the value of the named variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string const& name)>;

// The real process environment (std::getenv); a variable set to an empty
// value is present with an empty text.
std::optional<std::string> process_environment(std::string const& name);

} // namespace velmora
