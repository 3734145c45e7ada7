#include "logging/console_logger.hpp"

#include "platform/write_all.hpp"
#include "system_log/line_format.hpp"

#include "velmora/common/unicode.hpp"

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace velmora::logging {

namespace {

std::optional<LevelFilter> parse_level(std::string_view text)
{
    auto const lower = ascii_lower(trim(text));
    struct Name {
        std::string_view name;
        LevelFilter level;
    };
    static constexpr Name names[] = {
        { "off", LevelFilter::Off }, { "error", LevelFilter::Error }, { "warn", LevelFilter::Warn },
        { "info", LevelFilter::Info }, { "debug", LevelFilter::Debug }, { "trace", LevelFilter::Trace },
    };
    for (auto const& entry : names) {
        if (lower == entry.name)
            return entry.level;
    }
    return std::nullopt;
}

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

EnvFilter EnvFilter::parse(std::optional<std::string> const& text)
{
    EnvFilter filter;
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
        auto const comma = rest.find(',');
        auto const part = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (part.empty())
            continue;
        auto const equals = part.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(part))
                filter.m_directives.push_back({ {}, *level });
            else
                filter.m_directives.push_back({ std::string(part), LevelFilter::Trace });
            continue;
        }
        if (auto level = parse_level(part.substr(equals + 1)))
            filter.m_directives.push_back({ std::string(trim(part.substr(0, equals))), *level });
    }
    if (filter.m_directives.empty())
        filter.m_directives.push_back({ {}, LevelFilter::Error });
    // Longest target first, so the most specific directive is met first; a
    // later directive for the same target wins over an earlier one.
    std::stable_sort(filter.m_directives.begin(), filter.m_directives.end(),
        [](Directive const& a, Directive const& b) { return a.target.size() > b.target.size(); });
    for (std::size_t i = 0; i + 1 < filter.m_directives.size(); ++i) {
        if (filter.m_directives[i].target == filter.m_directives[i + 1].target)
            filter.m_directives.erase(filter.m_directives.begin() + static_cast<std::ptrdiff_t>(i--));
    }
    return filter;
}

bool EnvFilter::enabled(Level level, std::string_view target) const
{
    for (auto const& directive : m_directives) {
        if (target.starts_with(directive.target))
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
    auto const max_level = filter.max_level();
    if (facade.set_sink(std::make_unique<ConsoleLogger>(std::move(filter), std::move(clock))))
        facade.set_max_level(max_level);
}

} // namespace velmora::logging
