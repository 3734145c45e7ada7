#pragma once
// The threads of one server start: two readers that copy the server's
// standard output and error into the log line by line, and the exit watcher
// that notices the end, records the exit code and tells the window.

#include "exit_channel.hpp"
#include "server_process_state.hpp"
#include "window_loop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launcher {

// The exit code, or nullopt when it could not be read.
using ExitNotice = std::optional<std::int32_t>;

inline constexpr std::chrono::milliseconds exit_check_interval { 200 };
inline constexpr std::size_t output_read_buffer_bytes = 8192;

// Splits a byte stream into lines: LF ends a line and one CR just before it
// is dropped; a CR anywhere else stays. Lines have no length limit.
class LineSplitter {
public:
    template<class OnLine>
    void feed(std::string_view bytes, OnLine&& on_line)
    {
        for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
            m_partial.append(bytes.substr(0, end));
            if (!m_partial.empty() && m_partial.back() == '\r')
                m_partial.pop_back();
            on_line(std::move(m_partial));
            m_partial.clear();
        }
        m_partial.append(bytes);
    }
    // At the end of the stream: the unterminated last line, as it is.
    std::optional<std::string> finish();

private:
    std::string m_partial;
};

// Appends one line read from the server: dropped whole unless it is valid
// UTF-8; otherwise logged unchanged, then a repaint is requested.
void append_server_line(ServerProcessState& state, GuiContext const& gui, std::string line);

// Thread body: reads `pipe` to its end. Used for both standard output and error.
void read_server_output(std::shared_ptr<ServerProcessState> state, GuiContext gui, platform::UniqueFd pipe);

// Thread body: checks `child` every exit_check_interval, kills it once a
// requested stop has taken longer than the state's stop_limit, and at its end
// records the exit code with the line "[launcher] server exited with code …",
// sends the notice and requests a repaint. Follows its own child only, so a
// replaced server never gets two exit lines.
void watch_server_exit(ChannelSender<ExitNotice> sender, std::shared_ptr<ServerProcessState> state, std::shared_ptr<ServerChild> child,
    GuiContext gui);

} // namespace velmora::launcher
