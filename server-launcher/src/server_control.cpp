/*
 * Launches, stops and relaunches the server child for the window thread, which gets no return
 * value: a start that fails leaves a line in the log. A start looks for a live child, prepares the
 * data folder, checks that the address is free, spawns, records the child in the shared state and
 * then hands it to three detached threads. A restart is split in two: the stop request goes out at
 * once, and the new start follows in a later frame, when the exit code has appeared. The state's
 * mutex is held in short scopes and released around disk work and spawning.
 */
#include "server_control.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <thread>

namespace velmora::launcher {

std::string server_program_name()
{
#ifdef _WIN32
    return "velmora-server.exe";
#else
    return "velmora-server";
#endif
}

std::string listener_text(std::string const& bind, platform::Listener const& holder)
{
    if (!holder.pid)
        return bind + " is already in use by a program of another user; stop it or choose another \"bind\" in launcher.json";
    std::string who = (holder.name.empty() ? std::string("a program") : holder.name) + " (PID " + std::to_string(*holder.pid) + ")";
    // The program name alone decides this case. For PID 4242 the advice outside Windows then reads
    // "end it (kill 4242)".
    if (holder.name == server_program_name())
#ifdef _WIN32
        return "a server left from an earlier run, " + who + ", is still listening on " + bind + "; end it (taskkill /PID "
            + std::to_string(*holder.pid) + ") and press Start";
#else
        return "a server left from an earlier run, " + who + ", is still listening on " + bind + "; end it (kill "
            + std::to_string(*holder.pid) + ") and press Start";
#endif
    return bind + " is already in use by " + who + "; stop it or choose another \"bind\" in launcher.json";
}

void ServerController::start_server(GuiContext const& gui)
{
    auto& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.running())
            return;
        if (!m_command.server_exe) {
            state.push_log("[launcher] " + server_program_name()
                + " not found next to the launcher (expected sibling file). Reinstall the release bundle so they sit in the same folder.");
            return;
        }
    }
    // Takes the mutex itself, so it must be called without it; that is one reason why the block
    // above ends before the later steps.
    auto fail = [&](std::string message) {
        std::lock_guard lock(state.mutex);
        state.push_log("[launcher] start failed: " + message);
    };

    // Anything at the path (even a file) is left to the server; only a
    // missing folder is created, and then readable by this user alone, as
    // it will hold patient notes.
#ifdef _WIN32
    bool present = ::GetFileAttributesW(m_command.data_dir.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info {};
    bool present = ::stat(m_command.data_dir.c_str(), &info) == 0;
#endif
    if (!present) {
        if (auto created = platform::create_private_directories(m_command.data_dir); !created)
            return fail("create data dir " + platform::path_text(m_command.data_dir) + ": " + created.error());
    }

    // A server left over from an earlier run (or any other program) on our
    // address would only make the new one fail with "Address already in
    // use"; say who holds it instead.
    if (auto holder = platform::find_listener(m_command.bind))
        return fail(listener_text(m_command.bind, *holder));

    auto const& exe = *m_command.server_exe;
    auto spawned = platform::spawn(exe, { "--data-dir", platform::path_argument(m_command.data_dir), "--bind", m_command.bind }, platform::Output::Capture,
        platform::Lifetime::TiedToLauncher);
    if (!spawned)
        return fail("spawn " + platform::path_text(exe) + ": " + spawned.error());

    auto child = std::make_shared<ServerChild>(std::move(spawned->process));
    {
        std::lock_guard lock(state.mutex);
        // These fields change under one lock, so no other thread sees the new child beside the old
        // exit code. running() becomes true here, as the child is set and exit_code is empty.
        state.pid = child->process->pid();
        state.started_at = Clock::now();
        state.exit_code.reset();
        state.push_log("[launcher] starting " + platform::path_text(exe) + " (PID " + std::to_string(child->process->pid()) + ")");
        state.child = child;
    }
    m_restart_pending = false;

    auto [sender, receiver] = make_channel<ExitNotice>();
    std::thread(read_server_output, m_state, gui, std::move(spawned->stdout_read)).detach();
    std::thread(read_server_output, m_state, gui, std::move(spawned->stderr_read)).detach();
    // The threads start only after the state is filled in; otherwise the exit code of a server
    // that ends at once could be wiped by the reset above. The watcher's own shared_ptr keeps the
    // child alive for it even when a later start replaces state.child.
    std::thread(watch_server_exit, std::move(sender), m_state, child, gui).detach();
    m_exit_rx.reset();
    m_exit_rx.emplace(std::move(receiver));
}

void ServerController::request_stop()
{
    auto& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (!state.child)
        return;
    // One Ctrl+C per server: our server takes a second one as "stop now".
    if (!state.child->stop_requested_at) {
        state.child->process->request_stop();
        // The limit is counted from the first request and a repeated one does not move it: asked
        // at 0 s and again at 6 s, a 10 s limit still runs out at 10 s.
        state.child->stop_requested_at = Clock::now();
    }
    state.push_log("[launcher] stop requested (Ctrl+C)");
}

void ServerController::stop_server()
{
    // Without this, continue_restart would bring the server back as soon as it had stopped.
    m_restart_pending = false;
    request_stop();
}

void ServerController::restart_server(GuiContext const& gui)
{
    bool running = false;
    {
        // Released before the calls below, which lock the same non-recursive mutex.
        std::lock_guard lock(m_state->mutex);
        running = m_state->running();
    }
    if (!running) {
        m_restart_pending = false;
        start_server(gui);
        return;
    }
    request_stop();
    // If the server ended by itself after the check above, the flag still leads to a start at the
    // next continue_restart.
    m_restart_pending = true;
}

void ServerController::continue_restart(GuiContext const& gui)
{
    if (!m_restart_pending)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->running())
            return;
    }
    // Cleared before the start, so a failing start is logged once and not repeated every frame.
    m_restart_pending = false;
    start_server(gui);
}

void ServerController::drain_exit_channel()
{
    if (!m_exit_rx)
        return;
    for (;;) {
        auto received = m_exit_rx->try_receive();
        if (received.status == ChannelReceiver<ExitNotice>::Status::Empty)
            return;
        if (received.status == ChannelReceiver<ExitNotice>::Status::Closed) {
            m_exit_rx.reset();
            return;
        }
    }
}

} // namespace velmora::launcher
