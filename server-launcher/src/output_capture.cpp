#include "output_capture.hpp"

#include "velmora/common/unicode.hpp"

#include <thread>

namespace velmora::launcher {

std::optional<std::string> LineSplitter::finish()
{
    if (m_partial.empty())
        return std::nullopt;
    return std::exchange(m_partial, std::string());
}

void append_server_line(ServerProcessState& state, GuiContext const& gui, std::string line)
{
    // The window shows UTF-8 only; a line in another encoding would show as garbage.
    if (!is_valid_utf8(line))
        return;
    {
        std::lock_guard lock(state.mutex);
        state.push_log(std::move(line));
    }
    gui.request_repaint();
}

void read_server_output(std::shared_ptr<ServerProcessState> state, GuiContext gui, platform::UniqueFd pipe)
{
    LineSplitter splitter;
    auto on_line = [&](std::string line) { append_server_line(*state, gui, std::move(line)); };
    char buffer[output_read_buffer_bytes];
    for (;;) {
        auto count = platform::read_pipe(pipe, buffer, sizeof buffer);
        // An error on a pipe does not go away on retrying; it ends
        // reading like the end of the stream rather than spinning.
        if (count <= 0)
            break;
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(count)), on_line);
    }
    if (auto last = splitter.finish())
        on_line(std::move(*last));
}

namespace {

std::string duration_text(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

} // namespace

void watch_server_exit(ChannelSender<ExitNotice> sender, std::shared_ptr<ServerProcessState> state, std::shared_ptr<ServerChild> child,
    GuiContext gui)
{
    ExitNotice code;
    for (;;) {
        bool ended = false;
        bool killed_now = false;
        {
            std::lock_guard lock(state->mutex);
            auto status = child->process->check_exit();
            if (!status) {
                ended = true; // unknown code; the server counts as ended all the same
            } else if (auto const* exited = std::get_if<platform::ChildProcess::Exited>(&*status)) {
                ended = true;
                code = exited->code;
            } else if (child->stop_requested_at && !child->killed && Clock::now() - *child->stop_requested_at >= state->stop_limit) {
                child->process->kill();
                child->killed = true;
                killed_now = true;
                state->push_log("[launcher] server still running " + duration_text(state->stop_limit)
                    + " after Ctrl+C; stop requested (hard kill)");
            }
        }
        if (ended)
            break;
        if (killed_now)
            gui.request_repaint();
        std::this_thread::sleep_for(exit_check_interval);
    }
    {
        std::lock_guard lock(state->mutex);
        // A start replaces the child only after it has ended, so this is the
        // current one; the test keeps a stale watcher from stopping a new server.
        if (state->child == child)
            state->exit_code = code.value_or(-1);
        state->push_log("[launcher] server exited with code " + (code ? std::to_string(*code) : std::string("unknown")));
    }
    (void)sender.send(code);
    gui.request_repaint();
}

} // namespace velmora::launcher
