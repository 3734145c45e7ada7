#include "db/statement_watch.hpp"

#include <utility>

namespace velmora {

namespace {

// The watch of the statement this thread runs: a connection is used by one
// thread at a time, and the excerpt functions run inside its step.
thread_local StatementWatch* t_watch = nullptr;

} // namespace

StatementWatch::StatementWatch(DbConnection& connection, Clock::time_point deadline, std::function<bool()> abandoned)
    : m_connection(connection.raw())
    , m_deadline(deadline)
    , m_abandoned(std::move(abandoned))
    , m_next_poll(Clock::now())
    , m_outer(std::exchange(t_watch, this))
{
    sqlite3_progress_handler(m_connection, steps_between_checks, &StatementWatch::on_progress, this);
}

StatementWatch::~StatementWatch()
{
    sqlite3_progress_handler(m_connection, 0, nullptr, nullptr);
    t_watch = m_outer;
}

bool StatementWatch::should_stop_here()
{
    return t_watch && t_watch->check() != Stop::None;
}

StatementWatch::Stop StatementWatch::check()
{
    auto now = Clock::now();
    if (now >= m_deadline)
        return m_stopped = Stop::Deadline;
    if (m_abandoned && now >= m_next_poll) {
        m_next_poll = now + poll_interval;
        if (m_abandoned())
            return m_stopped = Stop::Abandoned;
    }
    return Stop::None;
}

int StatementWatch::on_progress(void* self)
{
    return static_cast<StatementWatch*>(self)->check() == Stop::None ? 0 : 1;
}

} // namespace velmora
