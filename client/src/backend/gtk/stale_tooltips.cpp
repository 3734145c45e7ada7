// A tooltip whose element went away without the pointer moving (a list
// reloaded, a menu or toast closed, a row shifted under a resting pointer)
// stays on screen: WebKit asks which element is under the pointer only when
// the pointer moves, and GTK keeps showing the last text it was given. A
// small script in a world of the shell's own (the page neither sees nor
// reaches it) watches the titled element under the resting pointer and says
// when it is gone, moved away or retitled; the shell then takes the tooltip
// down, and gives the view its tooltips back at the next pointer move, when
// WebKit looks again.

#include "backend/gtk/view_parts.hpp"

namespace velmora::platform::gtk {

namespace {

constexpr char const world_name[] = "velmora-shell";
constexpr char const handler_name[] = "velmoraTooltipGone";

// Watches the page only while the pointer is on a titled element, and checks
// once per frame at most: typing with the pointer elsewhere costs nothing.
constexpr char const watch_script[] = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmoraTooltipGone;
  if (!channel) return;
  let anchor = null, text = null, x = 0, y = 0, pending = false, watching = false;
  const titled = (node) => {
    for (let at = node; at; at = at.parentElement) if (at.hasAttribute && at.hasAttribute("title")) return at;
    return null;
  };
  const observer = new MutationObserver(() => {
    if (anchor === null || pending) return;
    pending = true;
    requestAnimationFrame(check);
  });
  const rest = (element) => {
    anchor = element;
    text = element === null ? null : element.getAttribute("title");
    if ((element !== null) === watching) return;
    watching = element !== null;
    if (watching) observer.observe(document, { subtree: true, childList: true, attributes: true });
    else observer.disconnect();
  };
  function check() {
    pending = false;
    if (anchor === null) return;
    const under = titled(document.elementFromPoint(x, y));
    if (anchor.isConnected && under === anchor && anchor.getAttribute("title") === text) return;
    rest(null);
    channel.postMessage("gone");
  }
  document.addEventListener("mousemove", (event) => {
    x = event.clientX;
    y = event.clientY;
    rest(titled(event.target));
  }, { capture: true, passive: true });
  document.addEventListener("mouseout", (event) => { if (event.relatedTarget === null) rest(null); }, { capture: true, passive: true });
})();)JS";

struct TooltipWatch {
    GtkWidget* view;
    bool taken_down = false;
};

void on_gone(WebKitUserContentManager*, JSCValue*, gpointer data)
{
    auto* watch = static_cast<TooltipWatch*>(data);
    watch->taken_down = true;
    // GTK drops a showing tooltip when it asks again and no widget under the
    // pointer has one; WebKit's own text stays for the next pointer move.
    gtk_widget_set_has_tooltip(watch->view, FALSE);
    gtk_widget_trigger_tooltip_query(watch->view);
}

gboolean on_motion(GtkWidget* widget, GdkEvent*, gpointer data)
{
    auto* watch = static_cast<TooltipWatch*>(data);
    if (watch->taken_down) {
        watch->taken_down = false;
        // WebKit looks under the pointer for this move and sets its text (and
        // this flag) again when the text changes; an unchanged text it does
        // not send, so the view must ask for it here.
        gtk_widget_set_has_tooltip(widget, TRUE);
    }
    return FALSE;
}

} // namespace

void attach_stale_tooltip_guard(WebKitUserContentManager* manager, WebKitWebView* view)
{
    if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, handler_name, world_name))
        return;
    auto* watch = new TooltipWatch { GTK_WIDGET(view) };
    g_signal_connect_data(manager, "script-message-received::velmoraTooltipGone", G_CALLBACK(on_gone), watch,
        [](gpointer owned, GClosure*) { delete static_cast<TooltipWatch*>(owned); }, GConnectFlags(0));
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), watch);
    WebKitUserScript* script = webkit_user_script_new_for_world(watch_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace velmora::platform::gtk
