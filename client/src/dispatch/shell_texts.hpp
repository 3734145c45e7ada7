#pragma once
// Every text the dispatcher itself answers a call with, in one place. Command
// bodies word their own failures.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace velmora::dispatch::texts {

// The name matches none of the commands (names compare exactly, case included).
inline std::string unknown_command(std::string_view name) { return fmt::format("unknown command: {}", name); }
// A required argument's key is absent.
inline std::string missing_argument(std::string_view command, std::string_view key)
{
    return fmt::format("command {}: missing required argument `{}`", command, key);
}
// A key's value does not decode; a record's complaint names it ("expected struct UploadEnexArgs").
inline std::string bad_argument(std::string_view command, std::string_view key, std::string_view complaint)
{
    return fmt::format("command {}: argument `{}`: {}", command, key, complaint);
}
// The caller is not the main window's packed page.
inline std::string not_available_to_page(std::string_view command)
{
    return fmt::format("command {} is not available to this page", command);
}
// A command whose body is still to come.
inline std::string not_available_yet(std::string_view command) { return fmt::format("not available yet: {}", command); }
// A body ended by an exception: a bug, answered rather than crashing the client.
inline std::string internal_error(std::string_view what) { return fmt::format("internal error: {}", what); }

} // namespace velmora::dispatch::texts
