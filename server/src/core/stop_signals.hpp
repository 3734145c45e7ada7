#pragma once
// The signals that stop the server gracefully: Ctrl+C (SIGINT) everywhere;
// on Windows also Ctrl+Break and the console's close, logoff and shutdown
// events, which otherwise end the process without its drain.

#include <boost/asio/signal_set.hpp>

namespace velmora {

// Adds the stop signals to `signals`; the first error is left in `error`.
void add_stop_signals(boost::asio::signal_set& signals, boost::system::error_code& error);
// Gives them back to their default, so a second one kills.
void remove_stop_signals(boost::asio::signal_set& signals, boost::system::error_code& error);
// Called once the drain is over and the data is on the disk: a console
// close that is waiting for it lets the system end the process.
void stopped_after_signal();

} // namespace velmora
