#include "platform/launcher.hpp"

#include "platform/own_environment.hpp"
#include "text/os_error.hpp"

#include <fstream>

#if defined(__APPLE__)
#    include <spawn.h>
extern char** environ;
#elif !defined(_WIN32)
#    include <gio/gio.h>
#endif

namespace velmora::platform {

#if defined(__APPLE__)
Result<void, std::string> DesktopLauncher::open(std::string const& target)
{
    // The system program by its full path: nothing on the search path can stand in for it.
    char const* program = "/usr/bin/open";
    char* const argv[] = { const_cast<char*>(program), const_cast<char*>(target.c_str()), nullptr };
    pid_t child = 0;
    if (int const error = posix_spawn(&child, program, nullptr, nullptr, argv, environ); error != 0)
        return text::os_error_text(error);
    // Not waited for: the child is left to the system, as the Finder may take its time.
    return {};
}
#elif !defined(_WIN32)
// Windows: backend/windows/launcher_windows.cpp.
Result<void, std::string> DesktopLauncher::open(std::string const& target)
{
    std::string uri;
    if (!target.empty() && target.front() == '/') {
        GError* error = nullptr;
        gchar* made = g_filename_to_uri(target.c_str(), nullptr, &error);
        if (!made) {
            std::string text = error ? error->message : "invalid path";
            g_clear_error(&error);
            return text;
        }
        uri = made;
        g_free(made);
    } else {
        uri = target;
    }
    // Looks the handler up in the desktop's MIME associations and starts it
    // without waiting; no search path is involved. The handler gets the
    // user's environment, not what the client set for its own libraries.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (auto const& name : own_environment_names())
        g_app_launch_context_unsetenv(context, name.c_str());
    GError* error = nullptr;
    bool const launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        std::string text = error ? error->message : "no default application";
        g_clear_error(&error);
        return text;
    }
    return {};
}
#endif

Result<void, std::string> RecordingLauncher::open(std::string const& target)
{
    std::lock_guard guard(m_lock);
    m_targets.push_back(target);
    if (m_record_file) {
        std::ofstream out(*m_record_file, std::ios::binary | std::ios::app);
        out << target << '\n';
    }
    if (m_failure)
        return *m_failure;
    return {};
}

std::vector<std::string> RecordingLauncher::targets() const
{
    std::lock_guard guard(m_lock);
    return m_targets;
}

} // namespace velmora::platform
