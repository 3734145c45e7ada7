// Downloads the page starts (the backup's object URL with a file name) ask
// for their place with the save dialog, suggesting that name; a cancel writes
// nothing. Failures are logged with the file name only.

#include "platform/gtk/view_parts.hpp"

#include "logging/log.hpp"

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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data)
{
    auto& services = *static_cast<ViewServices*>(data);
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
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        return;
    VELMORA_LOG(logging::Level::Error, logging::targets::shell, "download of {} failed: {}", file_name_of(download), error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
}

} // namespace

void attach_downloads(WebKitWebContext* context, ViewServices& services)
{
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &services);
}

} // namespace velmora::platform::gtk
