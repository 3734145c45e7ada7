#include "backend/gtk/print_view.hpp"

#include "logging/log.hpp"
#include "pdf/output_file_holder.hpp"
#include "pdf/result_slot.hpp"
#include "pdf/run_once.hpp"
#include "pdf/temp_items.hpp"

#include <optional>

namespace velmora::platform::gtk {

namespace {

// How long the page's images may take to decode after the load finished; the
// same bound as the print itself. A page whose images never settle is still
// printed, with what is ready, and the log says so.
constexpr guint image_settle_limit_ms = 60'000;

// Run in a world of its own, so nothing the page defines can answer for it.
// `decode()` settles once an image is decoded (or can never be): the load's
// end alone says only that the bytes arrived, and a large image decoded late
// would be missing from the print.
constexpr char const* images_ready_script = R"js(
const images = Array.from(document.images);
const decoded = await Promise.all(images.map((image) => image.decode().then(() => true, () => false)));
return { total: images.length, ready: decoded.filter(Boolean).length };
)js";
constexpr char const* script_world = "velmora-print";

// Lives as long as the view; its reply goes with it when the view goes first.
struct PageLoad {
    std::string url;
    HiddenWindowReply reply;
    guint settle_timer = 0;

    void answer(Result<void, std::string> outcome)
    {
        if (settle_timer != 0)
            g_source_remove(std::exchange(settle_timer, 0));
        if (auto pending = std::exchange(reply, nullptr))
            pending(std::move(outcome));
    }
    ~PageLoad()
    {
        if (settle_timer != 0)
            g_source_remove(settle_timer);
    }
};

int int_property(JSCValue* object, char const* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    int const number = jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1;
    g_object_unref(value);
    return number;
}

void on_images_checked(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The view keeps the load alive: a view gone first cancelled the call.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* load = static_cast<PageLoad*>(data);
    if (error) {
        VELMORA_LOG(logging::Level::Warn, logging::targets::pdf, "print view: could not check the page's images ({}); printing as loaded", error->message);
        g_error_free(error);
    } else {
        int const total = int_property(value, "total");
        int const ready = int_property(value, "ready");
        if (ready != total)
            VELMORA_LOG(logging::Level::Warn, logging::targets::pdf, "print view: {} of {} images could not be decoded; printing the rest", total - ready, total);
        g_object_unref(value);
    }
    load->answer({});
}

gboolean on_images_settle_timeout(gpointer data)
{
    auto* load = static_cast<PageLoad*>(data);
    load->settle_timer = 0;
    VELMORA_LOG(logging::Level::Warn, logging::targets::pdf, "print view: the page's images were not ready after {} ms; printing what is", image_settle_limit_ms);
    load->answer({});
    return G_SOURCE_REMOVE;
}

// Only the view's own page: no frames, no other page, no new windows.
gboolean on_print_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto const& load = *static_cast<PageLoad*>(data);
    char const* uri = nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
        if (!webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            uri = nullptr;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }
    if (uri && load.url == uri)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    // Printing before the load ends would print whatever is laid out so far;
    // and then the images must be decoded too.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* load = static_cast<PageLoad*>(data);
    if (!load->reply || load->settle_timer != 0)
        return;
    load->settle_timer = g_timeout_add(image_settle_limit_ms, on_images_settle_timeout, load);
    webkit_web_view_call_async_javascript_function(view, images_ready_script, -1, nullptr, script_world, nullptr, nullptr, on_images_checked, load);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data)
{
    static_cast<PageLoad*>(data)->answer(std::string(error && error->message ? error->message : "the page did not load"));
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    static_cast<PageLoad*>(data)->answer(std::string("the web process ended"));
}

// One print: its run-once completion, the slot and the work file.
struct PrintJob {
    pdf::RunOnce<std::optional<std::string>> complete;
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data)
{
    static_cast<PrintJob*>(data)->complete(std::string(error && error->message ? error->message : "printing failed"));
}

void on_print_finished(WebKitPrintOperation* operation, gpointer data)
{
    // After "failed" this finds the completion gone.
    static_cast<PrintJob*>(data)->complete(std::nullopt);
    // The reference taken when printing started; the job goes with the operation.
    g_object_unref(operation);
}

} // namespace

MainWindow open_print_view(std::string const& url, int width, int height, HiddenWindowReply reply)
{
    // Its own ephemeral context: no storage shared with the app page, and
    // none of its scheme handlers.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_set_data_full(G_OBJECT(view), "velmora-print-context", context, g_object_unref);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // The page holds raw HTML from note bodies: none of its scripts run (the
    // markup switch drops script elements and handlers while parsing); only
    // the view's own check of its images runs, in a world of its own.
    g_object_set(settings, "enable-javascript", TRUE, "enable-javascript-markup", FALSE, "print-backgrounds", TRUE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "javascript-can-open-windows-automatically", FALSE, nullptr);

    auto* load = new PageLoad { url, std::move(reply) };
    g_object_set_data_full(G_OBJECT(view), "velmora-page-load", load, [](gpointer data) { delete static_cast<PageLoad*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_print_decide_policy), load);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), load);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), load);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), load);

    // Offscreen: laid out at its size, never on the screen.
    auto* window = GTK_WINDOW(gtk_offscreen_window_new());
    gtk_window_set_default_size(window, width, height);
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(GTK_WIDGET(window));
    webkit_web_view_load_uri(view, url.c_str());
    return { window, view };
}

void linux_render(WebKitWebView* view, std::shared_ptr<pdf::PdfResultSlot> slot)
{
    // GTK's file printer replaces the file it is given with one of the
    // default mode, so the output lives in a private folder.
    auto folder = pdf::create_temp_folder(pdf::temp_folder(), "velmora-pdf-out-");
    if (!folder) {
        slot->deliver(pdf::PdfOutcome::failure(folder.error().display()));
        return;
    }
    auto file = pdf::create_temp_file(folder->path(), "velmora-pdf-out-", ".pdf");
    if (!file) {
        slot->deliver(pdf::PdfOutcome::failure(file.error().display()));
        return;
    }
    auto const path = file->path();
    auto items = std::make_shared<std::pair<pdf::TempFile, pdf::TempFolder>>(std::move(*file), std::move(*folder));
    auto holder = std::make_shared<pdf::OutputFileHolder>(pdf::OutputFile(path, [items](std::filesystem::path const&) mutable {
        // The file is deleted and closed, then its folder removed.
        items.reset();
    }));

    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    GtkPrintSettings* print_settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(print_settings, "Print to File");
    gtk_print_settings_set(print_settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(print_settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);

    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(operation, print_settings);
    g_object_unref(print_settings);

    auto* job = new PrintJob { pdf::RunOnce<std::optional<std::string>>([slot, holder, path](std::optional<std::string> error) {
        if (error) {
            slot->deliver(pdf::PdfOutcome::failure(std::move(*error)));
        } else {
            auto bytes = pdf::read_whole_file(path);
            slot->deliver(bytes ? pdf::PdfOutcome::pdf(std::move(*bytes)) : pdf::PdfOutcome::failure(std::move(bytes).error().text));
        }
        // The slot's lock is let go before the holder's is taken.
        holder->release();
    }) };
    g_object_set_data_full(G_OBJECT(operation), "velmora-print-job", job, [](gpointer data) { delete static_cast<PrintJob*>(data); });
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), job);
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), job);
    // The operation keeps its own reference until "finished", even if the
    // window is closed meanwhile.
    webkit_print_operation_print(operation);
}

} // namespace velmora::platform::gtk
