/*
 * Reports fatal errors and then ends the process. There are two ways in: fatal, called with a
 * message, and on_terminate, which the C++ runtime calls once install_terminate_handler has
 * registered it. Both go through report_panic, and both then leave with the same exit status.
 */
#include "logging/panic.hpp"

#include "logging/log.hpp"
#include "platform/write_all.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace velmora::logging {

namespace {

[[noreturn]] void on_terminate()
{
    std::string message = "<non-string panic payload>";
    // Rethrowing is how the handler learns the payload's type; a type that none of the named
    // handlers takes keeps the placeholder text.
    if (auto const exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (std::exception const& error) {
            // Copied, because the text belongs to the exception object.
            message = error.what();
        } catch (std::string const& text) {
            message = text;
        } catch (char const* text) {
            message = text;
        } catch (...) {
        }
    } else {
        message = "terminate called without an active exception";
    }
    report_panic("<unknown location>", message);
    // A terminate handler must not return.
    std::_Exit(panic_exit_status);
}

} // namespace

std::string location_text(std::source_location const& location)
{
    return fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column());
}

void report_panic(std::string_view location, std::string_view message)
{
    VELMORA_LOG(Level::Error, targets::panic, "PANIC at {}: {}", location, message);
    platform::write_all(STDERR_FILENO, fmt::format("panicked at {}:\n{}\n", location, message));
}

void fatal(std::string_view message, std::source_location location)
{
    // The default argument is evaluated at the call, so the location is the caller's.
    report_panic(location_text(location), message);
    // Without unwinding or static destructors: other threads may still be running.
    std::_Exit(panic_exit_status);
}

void install_terminate_handler()
{
    std::set_terminate(on_terminate);
}

} // namespace velmora::logging
