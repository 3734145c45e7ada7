#include "platform/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

namespace velmora::launcher::platform {

namespace {

// A menu label is short; anything longer in the FIFO is not a click.
constexpr std::size_t max_click_line_bytes = 256;

} // namespace

// The StatusNotifierItem with its GTK menu, on a thread of its own: GTK and
// the icon's D-Bus traffic need a running GLib main loop, and the window
// thread's frame loop waits in GLFW. Every GTK call happens on that thread.
class GtkTray {
public:
    // nullptr when there is no display to start GTK on: no icon, not an error.
    static std::unique_ptr<GtkTray> start(Menu const& menu, std::string const& tooltip, RgbaImage const& image)
    {
        if (!environment_variable("DISPLAY") && !environment_variable("WAYLAND_DISPLAY"))
            return nullptr;
        // GTK would otherwise start the accessibility bridge, whose bus it
        // activates and waits for (up to its 25 s call timeout on a session
        // without one). The menu is drawn by the tray host, so nothing of
        // ours needs it. Set while this is the only thread.
        ::setenv("NO_AT_BRIDGE", "1", 0);
        auto tray = std::unique_ptr<GtkTray>(new GtkTray());
        if (!tray->write_icon(image))
            return nullptr;
        std::promise<bool> ready;
        auto started = ready.get_future();
        tray->m_thread = std::thread([tray = tray.get(), &menu, &tooltip, &ready] { tray->run(menu, tooltip, ready); });
        if (!started.get()) {
            tray->m_thread.join();
            return nullptr;
        }
        return tray;
    }

    ~GtkTray()
    {
        if (m_thread.joinable()) {
            // Through the loop's own context: a quit made before the loop
            // has started running would be lost.
            g_idle_add(
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                m_loop);
            m_thread.join();
        }
        if (m_loop != nullptr)
            g_main_loop_unref(m_loop);
        if (!m_icon_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_icon_folder, ignored);
        }
        set_tray_host_present(false);
    }

private:
    GtkTray() = default;

    static constexpr char const* icon_name = "velmora-server-launcher";
    // Enough for the bus answer to be dispatched; bounded so a busy context cannot hold start-up.
    static constexpr int max_setup_rounds = 100;

    // The host loads the icon by name from a folder; ours, private to the user.
    bool write_icon(RgbaImage const& image)
    {
        std::error_code ignored;
        std::filesystem::path base;
        if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute())
            base = *runtime;
        else
            base = std::filesystem::temp_directory_path(ignored);
        std::string pattern = (base / "velmora-launcher-icon-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_icon_folder = pattern;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
            image.width * 4, nullptr, nullptr);
        std::string file = (m_icon_folder / (std::string(icon_name) + ".png")).native();
        bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) == TRUE;
        g_object_unref(pixbuf);
        return saved;
    }

    static void on_activate(GtkMenuItem*, gpointer id)
    {
        MenuEventQueue::instance().push(MenuEvent { static_cast<char const*>(id) });
    }

    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer)
    {
        set_tray_host_present(connected == TRUE);
    }

    void run(Menu const& menu, std::string const& tooltip, std::promise<bool>& ready)
    {
        if (!gtk_init_check(nullptr, nullptr)) {
            ready.set_value(false);
            return;
        }
        m_loop = g_main_loop_new(nullptr, FALSE);
        // Without a tray host the indicator falls back to a status icon and
        // looks for its theme path among the icon theme's; Debian's
        // libayatana-appindicator 0.5.92 reads on past the end of that list
        // when the path is not in it (and crashes where the memory after it
        // is zero). It is always found when it is there from the start.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), m_icon_folder.c_str());
        // Ours to destroy at the end: the indicator's last reference may go
        // with the indicator.
        GtkWidget* gtk_menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
        for (auto const& item : menu.items()) {
            GtkWidget* entry = item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label().c_str());
            if (!item.is_separator())
                g_signal_connect_data(entry, "activate", G_CALLBACK(on_activate), g_strdup(item.id().c_str()),
                    [](gpointer id, GClosure*) { g_free(id); }, GConnectFlags {});
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
        }
        gtk_widget_show_all(gtk_menu);

        // The indicator fetches the session bus asynchronously and gives up
        // for good when its menu is set before the bus has arrived; so the
        // bus is opened first, and its answer delivered, before the menu.
        GError* bus_error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
        if (bus == nullptr)
            g_error_free(bus_error); // no session bus: the icon is made all the same and never registers
        AppIndicator* indicator = app_indicator_new(icon_name, icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_icon_theme_path(indicator, m_icon_folder.c_str());
        app_indicator_set_title(indicator, tooltip.c_str());
        for (int round = 0; round < max_setup_rounds && g_main_context_pending(nullptr); ++round)
            g_main_context_iteration(nullptr, FALSE);
        g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), nullptr);
        app_indicator_set_menu(indicator, GTK_MENU(gtk_menu));
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        // `menu` and `tooltip` belong to the caller, who waits only until here.
        ready.set_value(true);

        g_main_loop_run(m_loop);

        set_tray_host_present(false);
        g_object_unref(indicator);
        gtk_widget_destroy(gtk_menu);
        g_object_unref(gtk_menu);
        if (bus != nullptr)
            g_object_unref(bus);
        // Lets the icon's last D-Bus messages (its removal) go out.
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::filesystem::path m_icon_folder;
};

std::optional<MenuEvent> MenuEventQueue::try_receive()
{
    std::lock_guard lock(m_mutex);
    for (auto* icon : m_icons)
        icon->collect_clicks(m_events);
    if (m_events.empty())
        return std::nullopt;
    MenuEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

TrayIcon::TrayIcon(Menu menu, std::string tooltip, TrayIconImage image, std::optional<std::filesystem::path> fifo_path, UniqueFd fifo,
    std::unique_ptr<GtkTray> gtk)
    : m_menu(std::move(menu))
    , m_tooltip(std::move(tooltip))
    , m_image(std::move(image))
    , m_fifo_path(std::move(fifo_path))
    , m_fifo(std::move(fifo))
    , m_gtk(std::move(gtk))
{
    if (m_fifo.valid()) {
        auto& queue = MenuEventQueue::instance();
        std::lock_guard lock(queue.m_mutex);
        queue.m_icons.push_back(this);
    }
}

Result<TrayIcon> TrayIcon::create(Menu menu, std::string tooltip, TrayIconImage image)
{
    auto gtk = GtkTray::start(menu, tooltip, image.image());
    auto path = environment_variable(tray_fifo_variable);
    if (!path || path->empty())
        return TrayIcon(std::move(menu), std::move(tooltip), std::move(image), std::nullopt, UniqueFd(), std::move(gtk));
    if (::mkfifo(path->c_str(), 0600) != 0 && errno != EEXIST)
        return "control FIFO " + *path + ": " + os_error_text(errno);
    // Non-blocking, so reading never holds up a frame, and opening does not
    // wait for a writer.
    UniqueFd fifo(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fifo.valid())
        return "control FIFO " + *path + ": " + os_error_text(errno);
    struct stat info {};
    if (::fstat(fifo.get(), &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != ::geteuid())
        return "control FIFO " + *path + " is not this user's FIFO";
    return TrayIcon(std::move(menu), std::move(tooltip), std::move(image), std::filesystem::path(*path), std::move(fifo), std::move(gtk));
}

TrayIcon::TrayIcon(TrayIcon&& other) noexcept
    : m_menu(std::move(other.m_menu))
    , m_tooltip(std::move(other.m_tooltip))
    , m_image(std::move(other.m_image))
    , m_fifo_path(std::move(other.m_fifo_path))
    , m_fifo(std::move(other.m_fifo))
    , m_pending(std::move(other.m_pending))
    , m_gtk(std::move(other.m_gtk))
{
    other.m_fifo_path.reset();
    // The queue keeps the address of the icon that reads the FIFO.
    auto& queue = MenuEventQueue::instance();
    std::lock_guard lock(queue.m_mutex);
    std::erase(queue.m_icons, &other);
    if (m_fifo.valid())
        queue.m_icons.push_back(this);
}

TrayIcon::~TrayIcon()
{
    auto& queue = MenuEventQueue::instance();
    {
        std::lock_guard lock(queue.m_mutex);
        std::erase(queue.m_icons, this);
    }
    if (m_fifo_path)
        ::unlink(m_fifo_path->c_str());
}

void TrayIcon::collect_clicks(std::deque<MenuEvent>& events)
{
    char buffer[512];
    for (;;) {
        auto count = ::read(m_fifo.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break; // nothing waiting, or no writer at the moment
        m_pending.append(buffer, static_cast<std::size_t>(count));
    }
    for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (auto const& item : m_menu.items()) {
            if (!item.is_separator() && item.label() == line) {
                events.push_back(MenuEvent { item.id() });
                break;
            }
        }
    }
    if (m_pending.size() > max_click_line_bytes)
        m_pending.clear();
}

} // namespace velmora::launcher::platform
