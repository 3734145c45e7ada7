/*
 * Builds the main window around a single WebKit view, connects the page to the client's services
 * and starts loading it. The order matters: settings, scripts and handlers are in place before the
 * load begins, so they cover the first document too. The returned window and view are borrowed,
 * and destroying the window takes the view with it.
 */
#include "backend/gtk/main_window.hpp"

#include "logging/log.hpp"
#include "shell/drawing_policy.hpp"

namespace velmora::platform::gtk {

namespace {

void set_icon(GtkWindow* window)
{
    auto const png = window_icon_png();
    // The stream reads the bytes in place without copying them, so png has to outlive it.
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    // An icon that cannot be decoded costs only a warning; the window opens without it.
    if (!icon) {
        VELMORA_LOG(logging::Level::Warn, logging::targets::shell, "window icon: {}", error ? error->message : "unreadable");
        g_clear_error(&error);
        return;
    }
    gtk_window_set_icon(window, icon);
    // The window keeps its own reference, so ours is dropped.
    g_object_unref(icon);
}

} // namespace

MainWindow open_main_window(shell::WindowConfig const& config, WebKitWebContext* context, WebKitUserContentManager* bridge_manager,
    ViewServices& services, MainWindowOptions const& options, char const* start_uri)
{
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, std::string(config.title).c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry minimum {};
    minimum.min_width = config.min_width;
    minimum.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    // The desktop places the window; it is not centred.
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    set_icon(window);
    // Set before the attach calls below, which receive the same services.
    services.window = window;

    // The context and content manager can only be given at construction.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", bridge_manager, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Either the environment's request or the configuration is enough.
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools || config.devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout);
    // Clipboard reads stay behind a user gesture.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A software GL renderer only emulates a GPU: drawing on the processor
    // directly starts seconds sooner and paints each frame for less.
    if (!shell::gpu_render_node_present(shell::gpu_device_folder))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // User scripts reach only documents loaded after they are added, so these calls stay ahead of
    // the load.
    attach_bridge(bridge_manager, view, services);
    attach_navigation_policy(view, services);
    attach_permissions(view, services);
    attach_script_dialogs(view, services);
    attach_close_flush(window, view);
    attach_stale_tooltip_guard(bridge_manager, view);

    // The new view's reference is floating; the container takes it.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, start_uri);
    // A window configured as hidden still loads its page.
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(window));
        if (config.focused)
            gtk_window_present(window);
    }
    // Lets typing reach the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return { window, view };
}

} // namespace velmora::platform::gtk
