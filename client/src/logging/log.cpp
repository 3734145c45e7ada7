/*
 * Keeps one sink pointer that is set by a single atomic exchange and read without a lock on each
 * write.
 */
#include "logging/log.hpp"

namespace velmora::logging {

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "INFO";
}

Facade& Facade::global()
{
    // Never destroyed: threads may still log while static objects are torn down.
    static Facade* facade = new Facade();
    return *facade;
}

bool Facade::set_sink(std::unique_ptr<Sink> sink)
{
    Sink* expected = nullptr;
    if (!m_sink.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel))
        return false;
    // The slot owns the sink from here on, so the unique_ptr must let go. After a failed exchange
    // it still owns the refused sink and deletes it.
    sink.release();
    return true;
}

void Facade::write(Level level, std::string_view target, std::string_view message) const
{
    if (auto* sink = m_sink.load(std::memory_order_acquire))
        sink->log(Record { level, target, message });
}

} // namespace velmora::logging
