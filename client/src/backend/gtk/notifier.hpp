#pragma once
// The Notifier seam on Linux: the freedesktop notification service on the
// session bus, called asynchronously. Without a session bus or service (a
// bare X server, CI) the answer is the bus's error text.

#include "platform/notifier.hpp"

#include <string>

namespace velmora::platform::gtk {

class DbusNotifier final : public Notifier {
public:
    // `application_name`: how the desktop names the sender.
    explicit DbusNotifier(std::string application_name)
        : m_application_name(std::move(application_name))
    {
    }
    void notify(std::string const& title, std::string const& body, NotifyAnswer answer) override;

private:
    std::string m_application_name;
};

} // namespace velmora::platform::gtk
