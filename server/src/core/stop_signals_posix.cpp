/*
 * Ties the graceful stop to SIGINT alone, through Asio's signal set.
 */
#include "core/stop_signals.hpp"

#include <csignal>

namespace velmora {

void add_stop_signals(boost::asio::signal_set& signals, boost::system::error_code& error) { signals.add(SIGINT, error); }

void remove_stop_signals(boost::asio::signal_set& signals, boost::system::error_code& error) { signals.remove(SIGINT, error); }

// No handler here waits for the drain, so nothing needs waking.
void stopped_after_signal() { }

} // namespace velmora
