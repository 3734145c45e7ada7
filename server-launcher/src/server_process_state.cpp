/*
 * Keeps the log bounded and raises its version on each change; the caller holds the mutex.
 */
#include "server_process_state.hpp"

namespace velmora::launcher {

void ServerProcessState::push_log(std::string line)
{
    while (log.size() >= max_log_lines)
        log.pop_front();
    log.push_back(std::move(line));
    ++log_version;
}

void ServerProcessState::clear_log()
{
    log.clear();
    ++log_version;
}

} // namespace velmora::launcher
