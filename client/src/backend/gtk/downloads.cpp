// Downloads the page starts (the backup's object URL with a file name) ask
// for their place with the save dialog, suggesting that name; a cancel writes
// nothing. Failures are logged with the file name only.
//
// The page cannot see the dialog, so each download's end is told to it as a
// "velmora-download" event whose detail is {suggested, outcome, file_name}:
// outcome "saved" (file_name the name chosen), "cancelled" or "failed". The
// page then says what really happened instead of assuming a save.

#include "backend/gtk/view_parts.hpp"

#include "logging/log.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace velmora::platform::gtk {

namespace {

std::string file_name_of(WebKitDownload* download)
{
    char const* destination = webkit_download_get_destination(download);
    if (!destination)
        return "(no destination)";
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    std::string name = std::filesystem::path(path ? path : destination).filename().string();
    g_free(path);
    return name;
}

constexpr char const* suggested_key = "velmora-suggested-name";
constexpr char const* ended_key = "velmora-ended";

void tell_page(WebKitDownload* download, char const* outcome)
{
    // A download ends once: a failure (a cancel included) is followed by "finished".
    if (g_object_get_data(G_OBJECT(download), ended_key))
        return;
    g_object_set_data(G_OBJECT(download), ended_key, GINT_TO_POINTER(1));
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (!view)
        return;
    auto const* suggested = static_cast<char const*>(g_object_get_data(G_OBJECT(download), suggested_key));
    nlohmann::json detail = {
        { "suggested", suggested ? suggested : "" },
        { "outcome", outcome },
        { "file_name", std::string_view(outcome) == "saved" ? nlohmann::json(file_name_of(download)) : nlohmann::json(nullptr) },
    };
    // File names need not be UTF-8; the page gets a replacement character rather than no event.
    auto const script = "window.dispatchEvent(new CustomEvent(\"velmora-download\",{detail:"
        + detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data)
{
    auto& services = *static_cast<ViewServices*>(data);
    g_object_set_data_full(G_OBJECT(download), suggested_key, g_strdup(suggested_name ? suggested_name : ""), g_free);
    SaveRequest request;
    if (suggested_name && *suggested_name)
        request.default_path = suggested_name;
    g_object_ref(download);
    // Answered later: the download waits until a place is set or it is cancelled.
    services.dialogs->save(std::move(request), [download](Result<std::optional<std::string>, std::string> chosen) {
        if (chosen && *chosen) {
            gchar* uri = g_filename_to_uri((*chosen)->c_str(), nullptr, nullptr);
            if (uri) {
                webkit_download_set_allow_overwrite(download, TRUE);
                webkit_download_set_destination(download, uri);
                g_free(uri);
            } else {
                webkit_download_cancel(download);
            }
        } else {
            if (!chosen)
                VELMORA_LOG(logging::Level::Error, logging::targets::shell, "download: the save dialog failed: {}", chosen.error());
            webkit_download_cancel(download);
        }
        g_object_unref(download);
    });
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer)
{
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        tell_page(download, "cancelled");
        return;
    }
    tell_page(download, "failed");
    VELMORA_LOG(logging::Level::Error, logging::targets::shell, "download of {} failed: {}", file_name_of(download), error ? error->message : "unknown error");
}

void on_finished(WebKitDownload* download, gpointer)
{
    tell_page(download, "saved");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

} // namespace

void attach_downloads(WebKitWebContext* context, ViewServices& services)
{
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &services);
}

} // namespace velmora::platform::gtk
