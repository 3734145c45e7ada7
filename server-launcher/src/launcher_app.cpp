#include "launcher_app.hpp"

#include "shortcut.hpp"

#include <imgui.h>

#include <thread>

namespace velmora::launcher {

using namespace std::chrono_literals;

namespace {

constexpr auto frame_interval = 200ms;
// How often the end of the session looks whether the server has gone.
constexpr auto session_end_poll = 20ms;

} // namespace

LauncherApp::LauncherApp(LauncherConfig config, std::optional<platform::TrayIcon> tray_icon, TrayMenuIds menu_ids,
    std::optional<std::filesystem::path> server_exe, GuiContext const& gui)
    : m_server(std::make_shared<ServerProcessState>(), ServerCommand { std::move(server_exe), std::move(config.data_dir), std::move(config.bind) })
    , m_tray_icon(std::move(tray_icon))
    , m_menu_ids(std::move(menu_ids))
    , m_show_shortcut_offer(shortcut_offer_pending())
{
    // Tray clicks and a second copy's show request come from other threads;
    // they must not wait for the next 200 ms frame.
    platform::MenuEventQueue::instance().set_waker([gui] { gui.request_repaint(); });
    gui.request_repaint_after(frame_interval);
}

LauncherApp::~LauncherApp()
{
    platform::MenuEventQueue::instance().set_waker({});
}

void LauncherApp::set_flash(std::string text)
{
    m_flash = Flash { std::move(text), Clock::now() };
}

void LauncherApp::handle_menu_event(std::string const& id, GuiContext const& gui, WindowCommands& window)
{
    if (id == m_menu_ids.show) {
        m_hidden_to_tray = false;
        window.set_visible(true);
        window.focus();
    } else if (id == m_menu_ids.start) {
        m_server.start_server(gui); // does nothing while the server runs
    } else if (id == m_menu_ids.stop) {
        m_server.stop_server();
    } else if (id == m_menu_ids.restart) {
        m_server.restart_server(gui);
    } else if (id == m_menu_ids.quit) {
        m_quit_requested = true;
    }
}

void LauncherApp::quit_or_hide(WindowCommands& window)
{
    // Asked every frame, answered only when not quitting.
    bool close_requested = window.close_requested();
    if (m_quit_requested) {
        auto& state = *m_server.state();
        if (!m_quit_started_at) {
            m_quit_started_at = Clock::now();
            m_server.stop_server();
            window.set_visible(false);
        }
        bool running = false;
        std::chrono::milliseconds limit {};
        {
            std::lock_guard lock(state.mutex);
            running = state.running();
            limit = state.stop_limit;
        }
        // The server finishes its open requests first; the launcher ends
        // when it has gone, so no server is left behind without a launcher.
        if (!running || Clock::now() - *m_quit_started_at > limit + quit_margin)
            window.close();
        return;
    }
    if (close_requested) {
        window.cancel_close();
        // Hidden, only a tray icon could bring the window back; without a
        // tray host it goes to the taskbar instead.
        if (platform::tray_host_present()) {
            window.set_visible(false);
            m_hidden_to_tray = true;
        } else {
            window.minimize();
        }
    } else if (m_hidden_to_tray && !platform::tray_host_present()) {
        // The tray went away (a panel crashed, the desktop changed) while
        // the window was in it.
        m_hidden_to_tray = false;
        window.set_visible(true);
        window.minimize();
    }
}

void LauncherApp::end_session()
{
    m_quit_requested = true;
    m_server.stop_server();
    auto& state = *m_server.state();
    auto const started = Clock::now();
    for (;;) {
        std::chrono::milliseconds limit {};
        {
            std::lock_guard lock(state.mutex);
            if (!state.running())
                return;
            limit = state.stop_limit;
        }
        // Only the exit watcher's kill at the stop limit is awaited here;
        // past it and the margin, the session goes on without us.
        if (Clock::now() - started > limit + quit_margin)
            return;
        std::this_thread::sleep_for(session_end_poll);
    }
}

void LauncherApp::update(GuiContext const& gui, WindowCommands& window)
{
    auto& events = platform::MenuEventQueue::instance();
    while (auto event = events.try_receive()) {
        handle_menu_event(event->id, gui, window);
        if (event->on_handled)
            event->on_handled();
    }

    if (!m_autostart_done) {
        m_autostart_done = true;
        m_server.start_server(gui);
    }

    m_server.drain_exit_channel();
    m_server.continue_restart(gui);

    quit_or_hide(window);

    if (m_show_shortcut_offer) {
        auto const* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, { 0.5f, 0.5f });
        ImGui::Begin("Set up shortcut?", nullptr,
            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize
                | ImGuiWindowFlags_NoSavedSettings);
        shortcut_offer_window(*this);
        ImGui::End();
    }

    central_panel(*this, gui);

    gui.request_repaint_after(frame_interval);
}

} // namespace velmora::launcher
