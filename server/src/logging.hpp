#pragma once
// Structured log events: "<time> <LEVEL> <target>: <message> name=value …".
// Lines go to stdout (coloured unless NO_COLOR is non-empty) and, when a log
// file is set, are appended to it uncoloured. Each line is one write, flushed
// at once, so a reader of a pipe sees it immediately.

#include "core/environment.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error };

// A field value: text is written quoted with escapes, display as it stands
// (control characters are escaped in both, so no value can forge a line).
struct Field {
    std::string_view name;
    std::string value;
    bool quoted;
};
inline Field text(std::string_view name, std::string value) { return Field { name, std::move(value), true }; }
inline Field display(std::string_view name, std::string value) { return Field { name, std::move(value), false }; }

// Targets used by the server.
constexpr std::string_view server_target = "velmora_server";
constexpr std::string_view app_state_target = "velmora_server::app_state";
constexpr std::string_view http_target = "velmora_server::http";
// The request-tracing layer's events; outside velmora_server on purpose, so
// a filter naming only the server's own targets leaves them out.
constexpr std::string_view trace_target = "velmora_http::trace";
// The HTTP server's own events (accept errors); dropped by the default filter.
constexpr std::string_view serve_target = "velmora_http::serve";

// The environment variables that shape logging.
constexpr char const* filter_variable = "VELMORA_LOG";
constexpr char const* no_colour_variable = "NO_COLOR";

// Which events pass: per target prefix (module-path segments, so
// "velmora_server" covers "velmora_server::http" but not "velmora_serverx"),
// the most specific matching directive decides; no match drops the event.
class Filter {
public:
    // `velmora_server` and below at INFO, the request-tracing target at INFO.
    static Filter default_filter();
    // "level" or "target=level" directives separated by commas; a bare target
    // means every level. Nothing when the text is not a valid filter.
    static std::optional<Filter> parse(std::string_view text);
    // The filter variable's value when it parses, the default otherwise.
    static Filter from_variable(std::optional<std::string> const& text);

    bool enabled(Level level, std::string_view target) const;

    struct Directive {
        std::string target; // empty: every target
        std::optional<Level> level; // nothing: "off"
    };

private:
    std::vector<Directive> m_directives; // most specific first
};

enum class Colour { Off, On };

// NO_COLOR set to a non-empty, valid UTF-8 value turns colour off.
Colour colour_from_no_color(std::optional<std::string> const& value);

// One whole line with its line break, as written to the outputs.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
    std::string_view message, std::span<Field const> fields, Colour colour);

// "2024-05-06T07:08:09.123456Z": UTC, always six fractional digits.
std::string format_log_time(std::chrono::system_clock::time_point time);

struct Settings {
    // The VELMORA_LOG filter text; absent or invalid means the default filter.
    std::optional<std::string> filter;
    bool colour = true;
    std::optional<std::filesystem::path> file;
    // Where console lines go; tests point it elsewhere.
    int console_fd = STDOUT_FILENO;
};

// Settings from VELMORA_LOG and NO_COLOR, with the given --log-file.
Settings settings_from_environment(std::optional<std::filesystem::path> log_file, EnvironmentLookup const& environment);

// Installs the filter and the outputs, replacing any earlier ones. Fails with
// the system's text when the log file cannot be opened; nothing is logged
// then. Logs nothing itself: "log file output enabled" is the caller's.
std::optional<std::string> init(Settings const& settings);

// Removes the outputs (events are dropped again) and closes the log file.
void shutdown();

// Cheap; check it before building the fields of a verbose event.
bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void event(Level level, std::string_view target, std::string_view message, std::span<Field const> fields);

inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) { event(Level::Info, target, message, fields); }
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) { event(Level::Warn, target, message, fields); }
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) { event(Level::Error, target, message, fields); }

inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) { event(Level::Debug, target, message, fields); }

} // namespace velmora::log
