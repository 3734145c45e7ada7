#pragma once
// The Linux backend: GTK 3 and WebKitGTK (webkit2gtk-4.1). GTK's loop is
// GLib's default main context, the same one MainThread runs, so main-thread
// jobs of the rest of the client run beside window events unchanged.

#include "backend/gtk/gtk_dialogs.hpp"
#include "backend/gtk/main_window.hpp"
#include "backend/gtk/notifier.hpp"
#include "platform/platform.hpp"

#include <memory>

namespace velmora::platform::gtk {

struct GtkBackendOptions {
    // Tests substitute recorders; null means the real GTK dialogs and the
    // desktop's notification service.
    Dialogs* dialogs = nullptr;
    Notifier* notifier = nullptr;
    bool console_to_stdout = false;
};

class GtkBackend final : public Backend {
public:
    // Made first in main, before any thread: without a GPU it sets the
    // environment that spares WebKit its DMA-BUF check (drawing_policy.hpp).
    explicit GtkBackend(GtkBackendOptions options = {});

    Dialogs& dialogs() override;
    Notifier& notifier() override;
    // Fails when GTK cannot start (no display).
    Result<std::unique_ptr<Platform>, std::string> create(PlatformSetup const& setup) override;

private:
    GtkBackendOptions m_options;
    GtkDialogs m_gtk_dialogs;
    DbusNotifier m_dbus_notifier { "Velmora" };
};

} // namespace velmora::platform::gtk
