/*
 * Turns filter text into a list of directives and puts a sink that writes to standard error behind
 * the facade. EnvFilter::parse builds the list, and max_level condenses it into the single bound
 * that the facade tests first. The sink then asks the same filter again for each record, so a
 * record must pass both. Only the write itself runs under the sink's lock.
 */
#include "logging/console_logger.hpp"

#include "platform/write_all.hpp"
#include "logging/line_format.hpp"

#include "velmora/common/log_filter.hpp"

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace velmora::logging {

namespace {

class ConsoleLogger final : public Sink {
public:
    ConsoleLogger(EnvFilter filter, std::function<std::chrono::system_clock::time_point()> clock)
        : m_filter(std::move(filter))
        , m_clock(std::move(clock))
    {
    }
    bool enabled(Level level, std::string_view target) const override { return m_filter.enabled(level, target); }
    void log(Record const& record) override
    {
        if (!enabled(record.level, record.target))
            return;
        // The line is built before the lock is taken, so a slow clock or a long message doesn't
        // hold up other threads.
        auto const line = system_log::format_line(m_clock(), record.level, record.target, record.message);
        std::lock_guard guard(m_lock);
        platform::write_all(STDERR_FILENO, line);
    }
    void flush() override { std::lock_guard guard(m_lock); }

private:
    EnvFilter const m_filter;
    std::function<std::chrono::system_clock::time_point()> const m_clock;
    std::mutex m_lock;
};

} // namespace

// A directive's verbosity is the maximum level of the same name.
static_assert(static_cast<int>(log_filter::Verbosity::Off) == static_cast<int>(LevelFilter::Off)
    && static_cast<int>(log_filter::Verbosity::Trace) == static_cast<int>(LevelFilter::Trace));

EnvFilter EnvFilter::parse(std::optional<std::string> const& text)
{
    EnvFilter filter;
    auto directives = text ? log_filter::parse(*text) : std::nullopt;
    // Absent text and text that log_filter::parse rejects both end here, with one directive whose
    // empty target covers everything at Error.
    if (!directives)
        directives = std::vector<log_filter::Directive> { { {}, log_filter::Verbosity::Error } };
    for (auto const& directive : *directives)
        filter.m_directives.push_back({ directive.target, static_cast<LevelFilter>(directive.verbosity) });
    return filter;
}

bool EnvFilter::enabled(Level level, std::string_view target) const
{
    // The first directive that covers the target decides, and later ones are not consulted, so the
    // result depends on the order of m_directives. With Warn (2) deciding, an Info record (3)
    // fails 3 <= 2.
    for (auto const& directive : m_directives) {
        if (log_filter::covers(directive.target, target))
            return to_filter(level) <= directive.level;
    }
    return false;
}

LevelFilter EnvFilter::max_level() const
{
    LevelFilter most = LevelFilter::Off;
    for (auto const& directive : m_directives)
        most = std::max(most, directive.level);
    return most;
}

void install_console_logger(Facade& facade, std::optional<std::string> const& filter_text,
    std::function<std::chrono::system_clock::time_point()> clock)
{
    auto filter = EnvFilter::parse(filter_text);
    // Read before the filter is moved into the sink. It is applied only if the slot was free, so a
    // sink already installed keeps its own maximum.
    auto const max_level = filter.max_level();
    if (facade.set_sink(std::make_unique<ConsoleLogger>(std::move(filter), std::move(clock))))
        facade.set_max_level(max_level);
}

} // namespace velmora::logging
