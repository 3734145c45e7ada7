#pragma once
// The pieces the GTK backend assembles its web context and main view from,
// one file each. Everything here runs on the main thread, and every object
// handed in outlives the view it is connected to (GtkPlatform owns them).

#include "platform/dialogs.hpp"
#include "platform/launcher.hpp"
#include "platform/notifier.hpp"
#include "shell/packed_files.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {
class BridgeRouter;
}

namespace velmora::platform::gtk {

// What the view's signal handlers need; owned by the platform.
struct ViewServices {
    std::string window_label;
    shell::BridgeRouter* router = nullptr; // null for a view without the bridge
    Dialogs* dialogs = nullptr;
    Notifier* notifier = nullptr;
    Launcher* launcher = nullptr;
    std::vector<std::string_view> system_scope; // the opener's URL globs
    GtkWindow* window = nullptr;                // parent of modal dialogs
};

// app_scheme.cpp: serves the packed files under velmora://app/, the page's
// policy on every HTML answer.
void register_app_scheme(WebKitWebContext* context, shell::PackedFiles const& packed, std::string_view content_security_policy);

// bridge.cpp: the "velmora" message handler on `manager`; messages are
// checked against `view`'s address and routed.
void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, ViewServices& services);

// bridge.cpp: a call carried as the body of a POST to velmora://app/ +
// native_call_path from a view with the bridge, routed as a channel message
// is; answered as the request's response. The page's channel carries large
// strings slowly (a 150 MB export took tens of seconds), a body in a
// fraction of that.
inline constexpr char const native_call_path[] = "/.native-call";
void answer_native_call(WebKitURISchemeRequest* request);

// policy.cpp: decide-policy, create and context-menu of a view.
void attach_navigation_policy(WebKitWebView* view, ViewServices& services);

// permissions.cpp: notifications pre-granted for the app's origin, every
// other permission refused, page notifications handed to the Notifier.
void grant_app_notifications(WebKitWebContext* context);
void attach_permissions(WebKitWebView* view, ViewServices& services);

// downloads.cpp: a download asks for its place with the save dialog.
void attach_downloads(WebKitWebContext* context, ViewServices& services);

// script_dialogs.cpp: alert, confirm and prompt through the Dialogs seam.
void attach_script_dialogs(WebKitWebView* view, ViewServices& services);

// close_flush.cpp: closing `window` first asks the page to send what it has
// not saved (window.velmoraBeforeClose) and waits for it, at most
// `close_flush_bound`; then the window closes whatever the answer.
void attach_close_flush(GtkWindow* window, WebKitWebView* view);

// stale_tooltips.cpp: a tooltip whose element is gone from under the
// resting pointer is taken down; `manager` must be `view`'s own.
void attach_stale_tooltip_guard(WebKitUserContentManager* manager, WebKitWebView* view);

} // namespace velmora::platform::gtk
