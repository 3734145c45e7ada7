#pragma once
// The operating system's text for an error code with the code after it,
// "No such file or directory (os error 2)": the one form every message of
// the client uses for a system error.

#include <string>
#include <system_error>

namespace velmora::text {

std::string os_error_text(int code);
// For a code of the system or generic category; any other category gives its own message.
std::string os_error_text(std::error_code const& error);

} // namespace velmora::text
