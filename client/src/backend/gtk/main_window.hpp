#pragma once
// The main window: a GTK window holding the one web view that carries the
// page's channel. Main thread only.

#include "backend/gtk/view_parts.hpp"
#include "shell/app_config.hpp"

#include <span>

namespace velmora::platform::gtk {

// The window icon, a 128 × 128 PNG compiled in.
std::span<unsigned char const> window_icon_png();

struct MainWindowOptions {
    // VELMORA_DEVTOOLS=1: the inspector, for support (dumpVelmoraCrashes()).
    bool developer_tools = false;
    // The page's console lines on standard output (tests).
    bool console_to_stdout = false;
};

struct MainWindow {
    GtkWindow* window;
    WebKitWebView* view;
};

// Shows the window with its view loading `start_uri`. The view's manager
// carries the bridge; no other view may be given that manager.
MainWindow open_main_window(shell::WindowConfig const& config, WebKitWebContext* context, WebKitUserContentManager* bridge_manager,
    ViewServices& services, MainWindowOptions const& options, char const* start_uri);

} // namespace velmora::platform::gtk
