/*
 * Decides whether a window may run a command and answers with a verdict. The order of the checks
 * sets the answer: the client's own commands first, then whether the name is a shell service at
 * all, then the window and the grant list, and last the arguments of the two opener services.
 * Nothing is changed along the way; the verdict depends on the configuration, the command list,
 * the call itself and, for a path, the file system.
 */
#include "shell/capability.hpp"

#include "dispatch/shell_texts.hpp"
#include "shell/shell_services.hpp"
#include "shell/url_scope.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace velmora::shell {

namespace {

// The pointer leads into `arguments` and is valid only while they live unchanged. Null stands
// alike for arguments that are no object, a missing key and a value that is not a string.
std::string const* string_member(nlohmann::json const& arguments, char const* key)
{
    if (!arguments.is_object())
        return nullptr;
    auto const found = arguments.find(key);
    return found != arguments.end() && found->is_string() ? found->get_ptr<std::string const*>() : nullptr;
}

} // namespace

Capability::Capability(CapabilityConfig config, std::vector<std::string_view> own_commands)
    : m_config(std::move(config))
    , m_own_commands(std::move(own_commands))
{
}

bool Capability::is_own(std::string_view command) const
{
    for (auto name : m_own_commands) {
        if (name == command)
            return true;
    }
    return false;
}

bool Capability::is_granted(std::string_view command) const
{
    for (auto name : m_config.granted) {
        if (name == command)
            return true;
    }
    return false;
}

Verdict Capability::decide(std::string_view window_label, std::string_view command, nlohmann::json const& arguments) const
{
    bool const main_window = window_label == m_config.window_label;
    // Tested first, so a name that is also a shell service would count as the client's own and
    // need no grant.
    if (is_own(command))
        return main_window ? Verdict::allowed() : Verdict::refused(dispatch::texts::not_available_to_page(command));
    // Comes before the window and grant checks, so a name nobody has is unknown from every window,
    // not refused.
    if (!ShellServices::knows(command))
        return Verdict::unknown();
    if (!main_window || !is_granted(command))
        return Verdict::refused(fmt::format("{} not allowed on window {}", command, window_label));
    return within_scope(command, arguments);
}

Verdict Capability::within_scope(std::string_view command, nlohmann::json const& arguments) const
{
    if (command == services::opener_open_url) {
        auto const* url = string_member(arguments, "url");
        // Only the four schemes: a file:, javascript: or network-share URL
        // handed to the desktop could run or open anything.
        if (url && !url_in_scope(*url, m_config.opener_url_scope))
            return Verdict::refused("opener.open_url: scheme not allowed");
    }
    if (command == services::opener_open_path) {
        auto const* path = string_member(arguments, "path");
        // The interface only reveals the folder of an export; opening a file
        // would run whatever program the desktop associates with it.
        std::error_code ignored;
        // The error_code overload does not throw: a path that is missing or cannot be examined
        // gives false and is refused as not a folder.
        if (path && !std::filesystem::is_directory(*path, ignored))
            return Verdict::refused(fmt::format("opener.open_path: not a folder: {}", *path));
    }
    return Verdict::allowed();
}

} // namespace velmora::shell
