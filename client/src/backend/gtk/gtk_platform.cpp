/*
 * Brings up GTK and WebKit for the client and keeps its windows in one map, keyed by label. The
 * backend is constructed first, since it may set an environment variable WebKit must see; create
 * then checks the display and builds the platform, whose constructor prepares the web context,
 * fills the services shared by the signal handlers and opens the main window. Hidden windows join
 * the same map later, so finding, using and closing them works as for the main one. Destroying the
 * main window, by whatever route, quits the main loop.
 */
#include "backend/gtk/gtk_platform.hpp"

#include "backend/gtk/print_view.hpp"
#include "platform/own_environment.hpp"
#include "shell/drawing_policy.hpp"
#include "shell/navigation_policy.hpp"

#include <cstdlib>
#include <map>

namespace velmora::platform::gtk {

namespace {

bool developer_tools_requested()
{
    char const* value = std::getenv("VELMORA_DEVTOOLS");
    // Only the exact value "1" counts: unset, empty or "true" adds nothing. The window's own
    // configuration can still turn the tools on.
    return value && std::string_view(value) == "1";
}

// Signal handlers hold the address of this object and of its services, so it must stay in place
// for as long as its windows and context can emit.
class GtkPlatform final : public Platform, public Windows {
public:
    GtkPlatform(PlatformSetup const& setup, GtkBackendOptions const& options, GtkDialogs& gtk_dialogs)
        : m_main_thread(setup.main_thread)
    {
        auto const data_dir = setup.website_data_dir.string();
        auto const cache_dir = setup.website_cache_dir.string();
        // Persistent: storage and IndexedDB survive restarts, keyed by the app's origin.
        m_data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        m_context = webkit_web_context_new_with_website_data_manager(m_data_manager);
        // Must come before the main window opens, because that window loads its start address
        // through this context at once.
        register_app_scheme(m_context, setup.packed, setup.config.content_security_policy);
        grant_app_notifications(m_context);

        // The services borrow these objects from the setup, so they must outlive the platform. All
        // are filled in before the window's handlers are attached.
        m_services.window_label = std::string(setup.config.main_window.label);
        m_services.router = &setup.router;
        m_services.dialogs = &setup.dialogs;
        m_services.notifier = &setup.notifier;
        m_services.launcher = &setup.launcher;
        m_services.system_scope = setup.config.capability.opener_url_scope;
        attach_downloads(m_context, m_services);

        // The one manager with the page's channel; only the main view gets it.
        m_bridge_manager = webkit_user_content_manager_new();
        MainWindowOptions const window_options { .developer_tools = developer_tools_requested(), .console_to_stdout = options.console_to_stdout };
        auto main = open_main_window(setup.config.main_window, m_context, m_bridge_manager, m_services, window_options, std::string(shell::app_start_uri).c_str());
        gtk_dialogs.set_parent(main.window);
        m_windows.emplace(m_services.window_label, main);
        m_main_label = m_services.window_label;
        // Connected after the map entry exists, so the handler has something to remove.
        g_signal_connect(main.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<GtkPlatform*>(data)->on_main_window_destroyed(); }), this);
    }

    // Destroying the main window here still calls quit, so the MainThread must outlive this
    // object.
    ~GtkPlatform() override
    {
        // The views go first, so their storage is handed to the network side
        // while the context still exists.
        while (!m_windows.empty())
            close(m_windows.begin()->first);
        g_object_unref(m_bridge_manager);
        g_object_unref(m_context);
        g_object_unref(m_data_manager);
    }

    void run() override { m_main_thread.run(); }
    void quit() override { m_main_thread.quit(); }
    Windows& windows() override { return *this; }

    bool find(std::string_view label) const override { return m_windows.contains(std::string(label)); }

    void close(std::string_view label) override
    {
        auto const found = m_windows.find(std::string(label));
        if (found == m_windows.end())
            return;
        // Copied out before the erase. The destructor passes a label that views the map's own key,
        // so neither found nor label may be used after it.
        GtkWindow* window = found->second.window;
        // Erased before the destroy, which runs the main window's handler: its own erase then
        // finds nothing and does no harm.
        m_windows.erase(found);
        gtk_widget_destroy(GTK_WIDGET(window));
    }

    bool with_webview(std::string_view label, WebViewJob const& job) override
    {
        auto const found = m_windows.find(std::string(label));
        if (found == m_windows.end())
            return false;
        // Runs the job before returning. The cast only hides WebKit's type from the shared
        // interface; render_pdf casts it back.
        job(reinterpret_cast<NativeWebView*>(found->second.view));
        return true;
    }

    void build_hidden_window(std::string const& label, std::string const& url, int width, int height, HiddenWindowReply reply) override
    {
        if (m_windows.contains(label)) {
            // A duplicate label is answered at once, before this returns, and the window already
            // holding it stays as it was.
            reply(std::string("a window labelled ") + label + " exists already");
            return;
        }
        // Registered at once, so find, with_webview and close work on it; the reply waits for the load.
        m_windows.emplace(label, open_print_view(url, width, height, std::move(reply)));
    }

    void render_pdf(NativeWebView* view, std::shared_ptr<pdf::PdfResultSlot> slot) override
    {
        linux_render(reinterpret_cast<WebKitWebView*>(view), std::move(slot));
    }

private:
    void on_main_window_destroyed()
    {
        // When the user closed the window the entry is still there and would point at a dead
        // widget.
        m_windows.erase(m_main_label);
        // Closing the main window ends the application.
        m_main_thread.quit();
    }

    MainThread& m_main_thread;
    WebKitWebsiteDataManager* m_data_manager = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_bridge_manager = nullptr;
    // Lent by address to the context and the main view, which is why the destructor closes the
    // windows before members go.
    ViewServices m_services;
    std::string m_main_label;
    // The window and view pointers are borrowed: GTK owns them until the window is destroyed.
    std::map<std::string, MainWindow, std::less<>> m_windows;
};

} // namespace

GtkBackend::GtkBackend(GtkBackendOptions options)
    : m_options(options)
{
    // Here, before WebKit starts and before any thread exists.
    if (!shell::gpu_render_node_present(shell::gpu_device_folder))
        set_own_environment(shell::skip_dmabuf_renderer_variable, "1");
}

Dialogs& GtkBackend::dialogs()
{
    // A substitute given in the options wins; the GTK dialogs exist either way and still get their
    // parent window.
    return m_options.dialogs ? *m_options.dialogs : m_gtk_dialogs;
}

Notifier& GtkBackend::notifier()
{
    return m_options.notifier ? *m_options.notifier : m_dbus_notifier;
}

Result<std::unique_ptr<Platform>, std::string> GtkBackend::create(PlatformSetup const& setup)
{
    // Unlike gtk_init, this returns false instead of ending the process, so the caller can report
    // the failure. With DISPLAY set to ":0" the text is "cannot open the display :0".
    if (!gtk_init_check(nullptr, nullptr)) {
        char const* display = std::getenv("DISPLAY");
        return std::string("cannot open the display ") + (display && *display ? display : "(DISPLAY is not set)");
    }
    return std::unique_ptr<Platform>(std::make_unique<GtkPlatform>(setup, m_options, m_gtk_dialogs));
}

} // namespace velmora::platform::gtk
