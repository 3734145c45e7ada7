#include "realtime/hub.hpp"

namespace velmora {

std::shared_ptr<Hub> Hub::create()
{
    return std::make_shared<Hub>();
}

void Hub::close_sessions(std::vector<std::string> const&)
{
    // No connections are kept yet: the WebSocket endpoint registers them.
}

} // namespace velmora
