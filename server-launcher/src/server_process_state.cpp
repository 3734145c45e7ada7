#include "server_process_state.hpp"

namespace velmora::launcher {

void ServerProcessState::push_log(std::string line)
{
    while (log.size() >= max_log_lines)
        log.pop_front();
    log.push_back(std::move(line));
}

} // namespace velmora::launcher
