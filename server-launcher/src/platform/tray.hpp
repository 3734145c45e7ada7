#pragma once
// The tray icon with its menu, and the process-wide queue through which
// menu clicks reach the window. Shaped after the Windows notification area:
// items get identifiers when they are made, the icon owns its menu, and a
// click becomes an event carrying the item's identifier.
//
// On Linux the icon is a StatusNotifierItem (the AppIndicator protocol that
// current desktops show), with a GTK menu, run by its own thread with its own
// GLib main loop; a click pushes the item's event here and wakes the window.
// Whether a tray host is there at all is known only once the icon has
// registered with the session's StatusNotifierWatcher (tray_host_present).
//
// On Windows the icon is a Shell_NotifyIconW icon owned by a hidden window
// of the class "VelmoraTrayWindow" on the window thread; its menu is a popup
// menu whose commands are the items' positions, so a WM_COMMAND posted to
// that window (as tests do) is a click.
//
// For tests and scripts there is a second way in on Linux, a control FIFO: when the
// environment variable VELMORA_LAUNCHER_TRAY_FIFO names a path, the icon
// creates a FIFO there and each line written into it "clicks" the menu item
// with that label.

#include "platform/platform.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::launcher::platform {

inline constexpr char const* tray_fifo_variable = "VELMORA_LAUNCHER_TRAY_FIFO";

struct MenuEvent {
    std::string id;
    // Called on the window thread once the event has been acted on (a
    // second copy waits for its window to be shown before it answers).
    std::function<void()> on_handled = {};
};

// The process-wide queue of menu clicks. Any thread may push; the window
// thread receives without waiting.
class MenuEventQueue {
public:
    static MenuEventQueue& instance();

    // Wakes the receiving thread through the waker, if one is set.
    void push(MenuEvent event);
    // Called after each push, from the pushing thread; must be thread-safe.
    // An empty function removes it.
    void set_waker(std::function<void()> waker);
    // Also collects clicks that are waiting in the tray's FIFO. nullopt: empty.
    std::optional<MenuEvent> try_receive();

private:
    friend class TrayIcon;
    std::mutex m_mutex;
    std::deque<MenuEvent> m_events;
    std::vector<class TrayIcon*> m_icons; // whose FIFOs try_receive reads
    std::function<void()> m_waker;
};

// Whether the icon is shown by a tray host now (registered with the
// session's StatusNotifierWatcher). False before the icon exists, without a
// session bus or display, and after the host went away.
bool tray_host_present();
// Set by the tray thread as the icon registers and unregisters; tests call it
// to stand in for a tray host.
void set_tray_host_present(bool present);

class MenuItem {
public:
    // A text item gets a new unique identifier; a separator has none.
    static MenuItem text(std::string label);
    static MenuItem separator();

    std::string const& id() const { return m_id; }
    std::string const& label() const { return m_label; }
    bool is_separator() const { return m_separator; }

private:
    std::string m_id;
    std::string m_label;
    bool m_separator = false;
};

class Menu {
public:
    // Fails when an item with the same identifier is in the menu already.
    Result<void> append(MenuItem item);
    std::vector<MenuItem> const& items() const { return m_items; }

private:
    std::vector<MenuItem> m_items;
};

struct RgbaImage {
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes
    int width = 0;
    int height = 0;
};

class TrayIconImage {
public:
    // Fails unless the pixel buffer matches a non-empty width × height.
    static Result<TrayIconImage> from_rgba(RgbaImage image);
    RgbaImage const& image() const { return m_image; }

private:
    explicit TrayIconImage(RgbaImage image)
        : m_image(std::move(image))
    {
    }
    RgbaImage m_image;
};

class GtkTray;
class NotifyIconWindow;

// Owns the icon, its tooltip and its menu; releasing it removes the icon
// (ends the tray thread, closes and removes the FIFO). Lives on the window
// thread.
class TrayIcon {
public:
    static Result<TrayIcon> create(Menu menu, std::string tooltip, TrayIconImage image);
    TrayIcon(TrayIcon&& other) noexcept;
    TrayIcon& operator=(TrayIcon&&) = delete;
    TrayIcon(TrayIcon const&) = delete;
    ~TrayIcon();

    std::string const& tooltip() const { return m_tooltip; }

private:
#ifdef _WIN32
    TrayIcon(Menu menu, std::string tooltip, TrayIconImage image, std::unique_ptr<NotifyIconWindow> native);
    std::unique_ptr<NotifyIconWindow> m_native;
#else
    TrayIcon(Menu menu, std::string tooltip, TrayIconImage image, std::optional<std::filesystem::path> fifo_path, UniqueFd fifo,
        std::unique_ptr<GtkTray> gtk);
#endif
    friend class MenuEventQueue;
    // Turns complete lines waiting in the FIFO into events; called with the queue's mutex held.
    void collect_clicks(std::deque<MenuEvent>& events);

    Menu m_menu;
    std::string m_tooltip;
    TrayIconImage m_image;
#ifndef _WIN32
    std::optional<std::filesystem::path> m_fifo_path;
    UniqueFd m_fifo;
    std::string m_pending; // bytes of a line not yet ended
    std::unique_ptr<GtkTray> m_gtk; // null without a display
#endif
};

} // namespace velmora::launcher::platform
