#include "core/stop_signals.hpp"

#include <windows.h>

#include <csignal>

namespace velmora {

namespace {

// Set once the server has stopped after a signal.
HANDLE stopped_event()
{
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// How long a console close, logoff or shutdown is held while the drain runs:
// Windows ends the process 5 s after a close event however the handler does.
constexpr DWORD close_wait_ms = 4500;

// Ctrl+C and Ctrl+Break reach Asio through the C runtime's SIGINT and
// SIGBREAK, from its own console handler. A console's close, the user's
// logoff and the system's shutdown have no signal: they are turned into
// SIGINT here, and the handler holds the system off until the drain is over
// (the data is flushed by every acknowledged change already; the drain lets
// requests under way finish).
BOOL WINAPI console_event(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        std::raise(SIGINT);
        ::WaitForSingleObject(stopped_event(), close_wait_ms);
        return TRUE;
    default:
        return FALSE; // to the C runtime's handler, and from it to Asio
    }
}

} // namespace

void add_stop_signals(boost::asio::signal_set& signals, boost::system::error_code& error)
{
    signals.add(SIGINT, error);
    if (!error)
        signals.add(SIGBREAK, error);
    if (!error && !::SetConsoleCtrlHandler(console_event, TRUE))
        error = boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
    static_cast<void>(stopped_event());
}

void remove_stop_signals(boost::asio::signal_set& signals, boost::system::error_code& error)
{
    signals.remove(SIGINT, error);
    boost::system::error_code ignored;
    signals.remove(SIGBREAK, ignored);
}

void stopped_after_signal()
{
    if (HANDLE event = stopped_event())
        ::SetEvent(event);
}

} // namespace velmora
