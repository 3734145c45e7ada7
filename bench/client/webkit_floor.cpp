// The window benchmark's reference: a bare WebKitGTK window set up as the
// client sets up its own (a persistent data manager under the XDG folders, an
// application scheme, the same drawing settings, 1280×800), showing a card of
// static HTML with no script. Its start to the card on screen is what WebKit
// itself costs on this machine; the client's start, less this, is what our
// program, page and script add.
//
//   velmora_webkit_floor   (started by velmora_window_bench, not by hand)

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Close to the sign-in card's first picture: a heading, two fields and a button on a grey page.
constexpr char const* page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Velmora</title>
<style>
body { margin: 0; font-family: sans-serif; background: #f3f4f6; color: #111827; }
.card { width: 360px; margin: 160px auto; padding: 24px; background: #fff; border-radius: 8px; box-shadow: 0 1px 3px rgba(0,0,0,.2); }
h2 { margin: 0 0 16px; font-size: 20px; }
label { display: block; margin: 12px 0 4px; font-size: 14px; }
input { width: 100%; box-sizing: border-box; padding: 8px; font-size: 14px; }
button { margin-top: 16px; width: 100%; padding: 8px; font-size: 14px; }
</style></head>
<body><div class="card"><h2>Sign in</h2>
<label>Email<input type="email"></label><label>Password<input type="password"></label>
<button>Sign in</button></div></body></html>
)";

void serve_page(WebKitURISchemeRequest* request, gpointer)
{
    GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(std::char_traits<char>::length(page)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
}

// The web view's folder under an XDG base folder, as the client keeps its own.
std::string folder(char const* variable, char const* fallback)
{
    char const* value = std::getenv(variable);
    char const* home = std::getenv("HOME");
    auto const base = value && *value ? std::filesystem::path(value) : std::filesystem::path(home ? home : "/tmp") / fallback;
    return (base / "velmora-floor" / "webkit").string();
}

} // namespace

int main()
{
    // As the client does without a GPU (shell/drawing_policy): no DMA-BUF
    // renderer, no accelerated drawing. Decided here rather than linked from
    // the client's library, so the reference loads WebKit's libraries alone.
    bool const gpu = std::filesystem::exists("/dev/dri") && [] {
        for (auto const& entry : std::filesystem::directory_iterator("/dev/dri")) {
            if (entry.path().filename().string().starts_with("renderD"))
                return true;
        }
        return false;
    }();
    if (!gpu)
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    if (!gtk_init_check(nullptr, nullptr))
        return 1;

    auto const data = folder("XDG_DATA_HOME", ".local/share");
    auto const cache = folder("XDG_CACHE_HOME", ".cache");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1280, 800);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    if (!gpu)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "floor://app/index.html");
    gtk_widget_show_all(GTK_WIDGET(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    g_object_unref(context);
    g_object_unref(manager);
    return 0;
}
