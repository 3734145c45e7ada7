#include "logging.hpp"

#include "core/os_file.hpp"
#include "velmora/common/log_filter.hpp"
#include "velmora/common/unicode.hpp"

#include <date/date.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

namespace velmora::log {

namespace {

constexpr std::string_view level_names[] = { "TRACE", "DEBUG", " INFO", " WARN", "ERROR" };
constexpr std::string_view level_colours[] = { "\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m" };
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";
constexpr std::string_view reset = "\x1b[0m";

std::size_t level_index(Level level) { return static_cast<std::size_t>(level); }

// A directive's verbosity as the least severe level it lets through; nothing for "off".
std::optional<Level> level_of(log_filter::Verbosity verbosity)
{
    switch (verbosity) {
    case log_filter::Verbosity::Off:
        return std::nullopt;
    case log_filter::Verbosity::Error:
        return Level::Error;
    case log_filter::Verbosity::Warn:
        return Level::Warn;
    case log_filter::Verbosity::Info:
        return Level::Info;
    case log_filter::Verbosity::Debug:
        return Level::Debug;
    case log_filter::Verbosity::Trace:
        return Level::Trace;
    }
    return std::nullopt;
}

void append_unicode_escape(std::string& out, unsigned code_point)
{
    constexpr char hex[] = "0123456789abcdef";
    out += "\\u{";
    if (code_point >= 0x10)
        out += hex[(code_point >> 4) & 0xf];
    out += hex[code_point & 0xf];
    out += '}';
}

enum class Quoting { Quoted, Bare };

// Control characters (C0, DEL and the C1 range) never reach an output
// unescaped: a value could otherwise end the line and forge another one or
// send terminal commands. Quoted text also escapes quotes and backslashes,
// so it reads back unambiguously; bare values keep them (Windows paths).
void append_escaped(std::string& out, std::string_view text, Quoting quoting)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        switch (byte) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (quoting == Quoting::Quoted && (byte == '"' || byte == '\\')) {
            out += '\\';
            out += static_cast<char>(byte);
            continue;
        }
        if (byte < 0x20 || byte == 0x7f) {
            append_unicode_escape(out, byte);
            continue;
        }
        // U+0080..U+009F in UTF-8 is 0xC2 followed by 0x80..0x9F.
        if (byte == 0xc2 && index + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                append_unicode_escape(out, next);
                ++index;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
}

// Appends `text` between a colour code and a reset when colour is on.
void append_styled(std::string& out, std::string_view style, std::string_view text, Colour colour)
{
    if (colour == Colour::On)
        out += style;
    out += text;
    if (colour == Colour::On)
        out += reset;
}

// One line goes out as one write, continued only after a short write; a
// failure is dropped silently because logging must never stop the server.
void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = os::write_file(fd, bytes.data(), bytes.size());
        if (written < 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

struct Pipeline {
    Filter filter;
    Colour colour;
    int console_fd;
    int file_fd;
    // Held for the writes of one line to both outputs, so lines of different
    // threads neither interleave nor appear in a different order per output.
    std::mutex write_mutex;

    Pipeline(Filter filter, Colour colour, int console_fd, int file_fd)
        : filter(std::move(filter))
        , colour(colour)
        , console_fd(console_fd)
        , file_fd(file_fd)
    {
    }
    Pipeline(Pipeline const&) = delete;
    Pipeline& operator=(Pipeline const&) = delete;
    ~Pipeline()
    {
        if (file_fd >= 0)
            os::close_file(file_fd);
    }
};

std::atomic<std::shared_ptr<Pipeline>> installed_pipeline;

// enabled() runs on every worker thread for every verbose event that is then
// dropped, so it reads a plain pointer instead of taking a shared_ptr
// reference. Filters are small and installed once per process (a few times
// in tests); keeping every one alive means a reader never sees a freed one.
std::atomic<Filter const*> installed_filter { nullptr };
std::mutex installed_filters_mutex;
std::vector<std::unique_ptr<Filter const>> installed_filters;

Filter const* keep_forever(Filter filter)
{
    std::lock_guard lock(installed_filters_mutex);
    installed_filters.push_back(std::make_unique<Filter const>(std::move(filter)));
    return installed_filters.back().get();
}

// A log reader that goes away (the launcher, a pipe into `head`) must not
// kill the server through SIGPIPE; the failed write is then just dropped.
// Windows has no SIGPIPE: a write to a closed pipe fails with an error there.
void ignore_broken_pipes()
{
#ifndef _WIN32
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace

Filter Filter::default_filter()
{
    Filter filter;
    filter.m_directives = {
        { std::string(trace_target), Level::Info },
        { std::string(server_target), Level::Info },
    };
    return filter;
}

std::optional<Filter> Filter::parse(std::string_view text)
{
    auto directives = log_filter::parse(text);
    if (!directives)
        return std::nullopt;
    Filter filter;
    for (auto const& directive : *directives)
        filter.m_directives.push_back({ directive.target, level_of(directive.verbosity) });
    return filter;
}

Filter Filter::from_variable(std::optional<std::string> const& text)
{
    if (text) {
        if (auto parsed = parse(*text))
            return std::move(*parsed);
    }
    return default_filter();
}

bool Filter::enabled(Level level, std::string_view target) const
{
    for (auto const& directive : m_directives) {
        if (log_filter::covers(directive.target, target))
            return directive.level && level >= *directive.level;
    }
    return false;
}

Colour colour_from_no_color(std::optional<std::string> const& value)
{
    bool set = value && !value->empty() && is_valid_utf8(*value);
    return set ? Colour::Off : Colour::On;
}

std::string format_log_time(std::chrono::system_clock::time_point time)
{
    return date::format("%FT%TZ", std::chrono::floor<std::chrono::microseconds>(time));
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
    std::string_view message, std::span<Field const> fields, Colour colour)
{
    std::string line;
    line.reserve(64 + target.size() + message.size() + fields.size() * 24);
    append_styled(line, dim, format_log_time(time), colour);
    line += ' ';
    append_styled(line, level_colours[level_index(level)], level_names[level_index(level)], colour);
    line += ' ';
    if (colour == Colour::On)
        line += dim;
    line += target;
    line += ':';
    if (colour == Colour::On)
        line += reset;
    line += ' ';
    append_escaped(line, message, Quoting::Bare);
    for (auto const& field : fields) {
        line += ' ';
        append_styled(line, italic, field.name, colour);
        append_styled(line, dim, "=", colour);
        if (field.quoted) {
            line += '"';
            append_escaped(line, field.value, Quoting::Quoted);
            line += '"';
        } else {
            append_escaped(line, field.value, Quoting::Bare);
        }
    }
    line += '\n';
    return line;
}

Settings settings_from_environment(std::optional<std::filesystem::path> log_file, EnvironmentLookup const& environment)
{
    Settings settings;
    settings.filter = environment(filter_variable);
    settings.colour = colour_from_no_color(environment(no_colour_variable)) == Colour::On;
    settings.file = std::move(log_file);
    return settings;
}

std::optional<std::string> init(Settings const& settings)
{
    int file_fd = -1;
    if (settings.file) {
        // O_APPEND makes every write land at the current end, also when
        // another process appends to the same file.
        file_fd = os::open_file(*settings.file, os::Open::AppendOrCreate);
        if (file_fd < 0)
            return os::last_error().message();
    }
    ignore_broken_pipes();
    auto filter = Filter::from_variable(settings.filter);
    installed_pipeline.store(std::make_shared<Pipeline>(filter, settings.colour ? Colour::On : Colour::Off, settings.console_fd, file_fd));
    installed_filter.store(keep_forever(std::move(filter)), std::memory_order_release);
    return std::nullopt;
}

void shutdown()
{
    installed_filter.store(nullptr, std::memory_order_release);
    installed_pipeline.store(nullptr);
}

bool enabled(Level level, std::string_view target)
{
    auto const* filter = installed_filter.load(std::memory_order_acquire);
    return filter && filter->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields)
{
    event(level, target, message, std::span<Field const>(fields.begin(), fields.size()));
}

void event(Level level, std::string_view target, std::string_view message, std::span<Field const> fields)
{
    if (!enabled(level, target))
        return;
    auto pipeline = installed_pipeline.load();
    if (!pipeline || !pipeline->filter.enabled(level, target))
        return;

    auto now = std::chrono::system_clock::now();
    auto console_line = format_line(now, level, target, message, fields, pipeline->colour);
    std::string file_line;
    if (pipeline->file_fd >= 0)
        file_line = pipeline->colour == Colour::On ? format_line(now, level, target, message, fields, Colour::Off) : console_line;

    std::lock_guard lock(pipeline->write_mutex);
    write_all(pipeline->console_fd, console_line);
    if (pipeline->file_fd >= 0)
        write_all(pipeline->file_fd, file_line);
}

} // namespace velmora::log
