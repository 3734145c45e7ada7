#pragma once
// The client's panic: a bug or a fatal start-up stop. The report goes to
// standard error, and to the log under target "panic" once a sink is
// installed (whenever the maximum level is not Off).

#include <source_location>
#include <string>
#include <string_view>

namespace velmora::logging {

// The process ends with this status after a panic or a fatal start-up stop.
inline constexpr int panic_exit_status = 101;

// "file:line:column".
std::string location_text(std::source_location const& location);

// Logs "PANIC at {location}: {message}" (Error, target "panic") and writes
// "panicked at {location}:\n{message}\n" to standard error. The process goes on.
void report_panic(std::string_view location, std::string_view message);

// report_panic, then the process ends with panic_exit_status.
[[noreturn]] void fatal(std::string_view message, std::source_location location = std::source_location::current());

// Routes an exception that escapes every handler, on any thread, through
// the same report and exit status; its location is unknown.
void install_terminate_handler();

} // namespace velmora::logging
