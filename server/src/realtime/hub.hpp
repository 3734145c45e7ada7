#pragma once
// The realtime hub: per user, the live WebSocket connections and their
// outgoing queues. The only path to a socket.

#include <memory>
#include <string>
#include <vector>

namespace velmora {

class Hub {
public:
    static std::shared_ptr<Hub> create();

    // Closes (normal close frame) every live connection that was opened with
    // one of these sessions, identified by their stored session keys.
    void close_sessions(std::vector<std::string> const& session_keys);
};

} // namespace velmora
