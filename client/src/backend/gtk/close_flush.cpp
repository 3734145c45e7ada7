// The window's close waits for the page's last save. A clinician closing the
// window right after typing must not lose the text: the page's pending save
// (or, under an unsettled conflict, its conflicting copy) starts and is
// awaited, and the page keeps a draft on disk whatever the server answers.
// The wait is bounded: a page that hangs never keeps the window open.
//
// The close request can overtake keys already typed: the view hands the page
// one key at a time, each after the page answered the one before, while the
// close request goes straight through. So the view counts the keys it was
// given since the document began, the page counts the ones it received (a
// script of ours, run before the page's own), and the close tells the page
// how many to wait for.

#include "logging/log.hpp"
#include "backend/gtk/view_parts.hpp"

#include <chrono>
#include <memory>

namespace velmora::platform::gtk {

namespace {

// Long enough for one save over a slow clinic network, short enough that a
// user who closes the window sees it go.
constexpr std::chrono::milliseconds close_flush_bound { 5'000 };

// Runs as an async function in the page: its awaited result ends the wait.
constexpr char const* ask_page_script = "if (typeof window.velmoraBeforeClose !== 'function') return true;\n"
                                        "return await window.velmoraBeforeClose(keysSent);";

// Counts from the document's start, before any script of the page runs; the
// count can only be read.
constexpr char const* count_keys_script = "(() => {\n"
                                          "  let seen = 0;\n"
                                          "  addEventListener('keydown', () => { seen += 1; }, { capture: true, passive: true });\n"
                                          "  Object.defineProperty(window, 'velmoraKeysSeen', { get: () => seen });\n"
                                          "})();";

struct CloseFlush {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint bound_source = 0;
    bool asked = false;
    bool allowed = false;
    bool window_gone = false;
    // Keys handed to the view since its document began.
    guint32 keys_sent = 0;

    // The bound's source holds a handle of its own, so none is left by now.
    ~CloseFlush() { g_object_unref(cancellable); }
};

using FlushHandle = std::shared_ptr<CloseFlush>;

// Once: the page answered, failed to, or the bound ran out.
void close_now(CloseFlush& flush, char const* why)
{
    if (flush.allowed || flush.window_gone)
        return;
    flush.allowed = true;
    if (flush.bound_source != 0) {
        g_source_remove(flush.bound_source);
        flush.bound_source = 0;
    }
    VELMORA_LOG(logging::Level::Info, logging::targets::shell, "window close: {}", why);
    gtk_window_close(flush.window);
}

void on_page_answered(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<FlushHandle> handle(static_cast<FlushHandle*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value)
        g_object_unref(value);
    bool const cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error)
        VELMORA_LOG(logging::Level::Warn, logging::targets::shell, "window close: the page's last save did not answer: {}", error->message);
    g_clear_error(&error);
    if (!cancelled)
        close_now(**handle, "the page's last save has settled");
}

gboolean on_bound_reached(gpointer data)
{
    auto& flush = **static_cast<FlushHandle*>(data);
    flush.bound_source = 0;
    close_now(flush, "waited the longest for the page's last save");
    return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    auto const& handle = *static_cast<FlushHandle*>(data);
    if (handle->allowed)
        return FALSE;
    if (handle->asked)
        return TRUE;
    handle->asked = true;
    handle->bound_source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(close_flush_bound.count()), on_bound_reached,
        new FlushHandle(handle), [](gpointer box) { delete static_cast<FlushHandle*>(box); });
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "keysSent", "u", handle->keys_sent);
    webkit_web_view_call_async_javascript_function(handle->view, ask_page_script, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
        handle->cancellable, on_page_answered, new FlushHandle(handle));
    return TRUE;
}

// Runs before the view's own handler, which passes the key on to the page.
gboolean on_key_press(GtkWidget*, GdkEvent*, gpointer data)
{
    ++(*static_cast<FlushHandle*>(data))->keys_sent;
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        (*static_cast<FlushHandle*>(data))->keys_sent = 0;
}

void delete_handle(gpointer box, GClosure*)
{
    delete static_cast<FlushHandle*>(box);
}

} // namespace

void attach_close_flush(GtkWindow* window, WebKitWebView* view)
{
    auto* handle = new FlushHandle(std::make_shared<CloseFlush>());
    (*handle)->window = window;
    (*handle)->view = view;
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), handle,
        [](gpointer box, GClosure*) {
            auto* owned = static_cast<FlushHandle*>(box);
            (*owned)->window_gone = true;
            g_cancellable_cancel((*owned)->cancellable);
            delete owned;
        },
        GConnectFlags {});
    g_signal_connect_data(view, "key-press-event", G_CALLBACK(on_key_press), new FlushHandle(*handle), delete_handle, GConnectFlags {});
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new FlushHandle(*handle), delete_handle, GConnectFlags {});
    WebKitUserScript* script = webkit_user_script_new(count_keys_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

} // namespace velmora::platform::gtk
