#pragma once
// The shell's own services, called by the page over the same channel as the
// client's commands: the opener, the dialogs and notifications. The file
// system service is registered too, but its scope is empty, so it has no
// command. Which window may call what is the capability's business; this
// only decodes arguments, runs the service and shapes its answer.
//
// Threads: main thread. Every call is answered exactly once, on the main thread.

#include "dispatch/dispatcher.hpp"
#include "platform/dialogs.hpp"
#include "platform/launcher.hpp"
#include "platform/notifier.hpp"
#include "shell/service_names.hpp"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace velmora::shell {

// The services in the order they are registered at start-up.
enum class Service { Opener, Dialogs, FileSystem, Notifications };

class ShellServices {
public:
    ShellServices(platform::Launcher& launcher, platform::Dialogs& dialogs, platform::Notifier& notifier);

    // The registered services, in registration order.
    std::vector<Service> const& registered() const { return m_registered; }
    // Every command of the registered services.
    static std::vector<std::string_view> const& command_names();
    static bool knows(std::string_view command);

    // `command` is one of command_names(); `arguments` is the call's object.
    void call(std::string_view command, nlohmann::json const& arguments, dispatch::Reply reply);

private:
    platform::Launcher& m_launcher;
    platform::Dialogs& m_dialogs;
    platform::Notifier& m_notifier;
    std::vector<Service> m_registered;
};

} // namespace velmora::shell
