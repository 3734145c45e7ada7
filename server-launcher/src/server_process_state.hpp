#pragma once
// The launcher's one record of the server child process, shared by the
// window thread, the two output readers and the exit watcher of each start.
//
// Thread rules: every field is read and written only with `mutex` held, and
// the mutex is held only for short steps: never while spawning, sleeping,
// waiting for a process or drawing. Code under the lock must not throw
// (C++ has no poisoned lock; a throw there would end the launcher).

#include "platform/platform.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::launcher {

using Clock = std::chrono::steady_clock;

// The log keeps the newest lines only, so memory stays bounded however long
// the server runs.
inline constexpr std::size_t max_log_lines = 5000;
// How long a stopped server may take to finish its open requests before it
// is killed.
inline constexpr std::chrono::milliseconds graceful_stop_limit { 10'000 };

// One started server process and how far its stop has gone.
struct ServerChild {
    explicit ServerChild(std::unique_ptr<platform::ChildProcess> process)
        : process(std::move(process))
    {
    }
    std::unique_ptr<platform::ChildProcess> process;
    // Set when Ctrl+C was sent; the exit watcher kills the process once
    // `stop_limit` has passed since.
    std::optional<Clock::time_point> stop_requested_at;
    bool killed = false;
};

class ServerProcessState {
public:
    std::mutex mutex;

    // The current (last successfully started) server; absent until the first start.
    std::shared_ptr<ServerChild> child;
    // Oldest first, at most max_log_lines.
    std::deque<std::string> log;
    std::optional<std::uint32_t> pid;
    // Cleared by a start; set by the exit watcher (-1 when the code could not be read).
    std::optional<std::int32_t> exit_code;
    std::optional<Clock::time_point> started_at;
    std::chrono::milliseconds stop_limit = graceful_stop_limit;
    // Bumped by every change of `log`, so readers copy it only when it changed.
    std::uint64_t log_version = 0;

    // With `mutex` held.
    bool running() const { return child != nullptr && !exit_code.has_value(); }
    // With `mutex` held. Drops the oldest line when the log is full.
    void push_log(std::string line);
    // With `mutex` held.
    void clear_log();
};

} // namespace velmora::launcher
