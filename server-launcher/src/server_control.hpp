#pragma once
// Starting, stopping and restarting the server child process. Runs on the
// window thread; the threads of each start (output_capture.hpp) share the
// state. Every outcome is a line in the state's log.

#include "exit_channel.hpp"
#include "output_capture.hpp"
#include "server_process_state.hpp"
#include "window_loop.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora::launcher {

// What a start runs: server_exe --data-dir <data_dir> --bind <bind>.
struct ServerCommand {
    std::optional<std::filesystem::path> server_exe;
    std::filesystem::path data_dir;
    std::string bind;
};

// The name the server program has on this system, as the log shows it.
std::string server_program_name();

// Why a start did not go ahead: `holder` already listens on `bind`.
std::string listener_text(std::string const& bind, platform::Listener const& holder);

class ServerController {
public:
    ServerController(std::shared_ptr<ServerProcessState> state, ServerCommand command)
        : m_state(std::move(state))
        , m_command(std::move(command))
    {
    }

    std::shared_ptr<ServerProcessState> const& state() const { return m_state; }
    ServerCommand const& command() const { return m_command; }

    // Starts the server unless one is running (a live child is never
    // dropped). Creates the data folder, private to this user, when nothing
    // is at its path. On success replaces the exit channel and starts the
    // two readers and the exit watcher.
    void start_server(GuiContext const& gui);

    // Asks the server to end as Ctrl+C would; the exit watcher kills it if
    // it is still there after the state's stop_limit. Logs its line whenever
    // a child is held; does not wait. Cancels a pending restart.
    void stop_server();

    // Running: stop, and start again once the old server has ended (see
    // continue_restart). Not running: start at once.
    void restart_server(GuiContext const& gui);
    // Called every frame: starts the server of a pending restart once the
    // old one has ended. Never waits.
    void continue_restart(GuiContext const& gui);
    bool restart_pending() const { return m_restart_pending; }

    // Empties the exit channel without reading the notices; lets go of it
    // once its watcher is gone.
    void drain_exit_channel();
    bool has_exit_channel() const { return m_exit_rx.has_value(); }

private:
    void request_stop();

    std::shared_ptr<ServerProcessState> m_state;
    ServerCommand m_command;
    std::optional<ChannelReceiver<ExitNotice>> m_exit_rx;
    bool m_restart_pending = false;
};

} // namespace velmora::launcher
