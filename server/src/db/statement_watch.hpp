#pragma once
// Stops a connection's statements once a deadline passes or the caller gives
// up (the client went away), through SQLite's progress handler: the running
// statement fails with SQLITE_INTERRUPT between two of its steps. Installed
// for one read or write step and removed when it ends, so the connection goes
// back to its pool without it.

#include "db/database.hpp"

#include <chrono>
#include <functional>

namespace velmora {

class StatementWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Stop { None, Deadline, Abandoned };

    // `abandoned` (may be empty) is asked at most every `poll_interval`; it
    // must be callable from the database thread.
    StatementWatch(DbConnection& connection, Clock::time_point deadline, std::function<bool()> abandoned);
    ~StatementWatch();
    StatementWatch(StatementWatch const&) = delete;
    StatementWatch& operator=(StatementWatch const&) = delete;

    // Checks now, without a statement: whether to start at all.
    Stop check();
    // Why the last interrupted statement was stopped.
    Stop stopped() const { return m_stopped; }

    // How often SQLite calls back (virtual machine steps), and how often the
    // callback asks whether the caller is still there.
    static constexpr int steps_between_checks = 1000;
    static constexpr std::chrono::milliseconds poll_interval { 20 };

    // For loops SQLite does not step through (the excerpt functions): true
    // when the watch on this thread's statement says stop. Without a watch,
    // never.
    static bool should_stop_here();

private:
    static int on_progress(void* self);

    sqlite3* m_connection;
    Clock::time_point m_deadline;
    std::function<bool()> m_abandoned;
    Clock::time_point m_next_poll;
    Stop m_stopped = Stop::None;
    StatementWatch* m_outer = nullptr;
};

} // namespace velmora
