#pragma once
// The launcher's window application: one per run, owned by the window
// thread. Each frame it reacts to the tray menu, starts the server on the
// first frame, empties the exit channel, hides on close (only "Quit" ends
// the program), shows the shortcut offer while it is pending and draws the
// panel.

#include "launcher_config.hpp"
#include "platform/tray.hpp"
#include "server_control.hpp"
#include "window_loop.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora::launcher {

// The identifiers the menu facility gave the five tray items.
struct TrayMenuIds {
    std::string show;
    std::string start;
    std::string stop;
    std::string restart;
    std::string quit;
};

// After "Quit", the window waits hidden for the server to finish (the exit
// watcher kills it at the stop limit); this is the margin beyond that limit.
inline constexpr std::chrono::milliseconds quit_margin { 2000 };
// The longest a quit, or the end of the session, waits for the server.
inline constexpr std::chrono::milliseconds quit_wait_limit = graceful_stop_limit + quit_margin;

struct Flash {
    std::string text;
    Clock::time_point set_at;
};

class LauncherApp final : public WindowApp {
public:
    // The values start-up hands over. `tray_icon` is held for the whole run
    // so the icon stays; nullopt only in tests.
    LauncherApp(LauncherConfig config, std::optional<platform::TrayIcon> tray_icon, TrayMenuIds menu_ids,
        std::optional<std::filesystem::path> server_exe, GuiContext const& gui);

    ~LauncherApp() override;
    LauncherApp(LauncherApp const&) = delete;
    LauncherApp& operator=(LauncherApp const&) = delete;

    void update(GuiContext const& gui, WindowCommands& window) override;
    // As "Quit (stops server)", but done before returning: the server gets
    // its Ctrl+C and is waited for (killed at the state's stop_limit), at
    // most that limit and quit_margin in all. The next frame, if any, ends
    // the loop.
    void end_session() override;

    // Replaces the status message and starts its five seconds.
    void set_flash(std::string text);

    ServerController& server() { return m_server; }
    std::filesystem::path const& data_dir() const { return m_server.command().data_dir; }
    std::optional<Flash> const& flash() const { return m_flash; }
    bool quit_requested() const { return m_quit_requested; }
    bool show_shortcut_offer() const { return m_show_shortcut_offer; }
    void end_shortcut_offer() { m_show_shortcut_offer = false; }

private:
    void handle_menu_event(std::string const& id, GuiContext const& gui, WindowCommands& window);
    void quit_or_hide(WindowCommands& window);

    ServerController m_server;
    std::optional<platform::TrayIcon> m_tray_icon;
    TrayMenuIds m_menu_ids;
    std::optional<Flash> m_flash;
    bool m_quit_requested = false;
    // Hidden because a tray icon could bring it back.
    bool m_hidden_to_tray = false;
    std::optional<Clock::time_point> m_quit_started_at;
    bool m_autostart_done = false;
    bool m_show_shortcut_offer = false;
};

// Draws the offer's body and carries out its two answers (shortcut_offer_window.cpp).
void shortcut_offer_window(LauncherApp& app);
// Draws the panel: status, controls, status message, log, version (central_panel.cpp).
void central_panel(LauncherApp& app, GuiContext const& gui);

} // namespace velmora::launcher
