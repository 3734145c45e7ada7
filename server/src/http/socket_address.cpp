#include "http/socket_address.hpp"

namespace velmora {

namespace asio = boost::asio;

std::string socket_address_text(asio::ip::tcp::endpoint const& endpoint)
{
    // Appended piece by piece: g++ 12 gives a false -Wrestrict for
    // "literal" + std::string in optimised builds.
    auto const& address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        text += '[';
        text += address.to_string();
        text += ']';
    } else {
        text += address.to_string();
    }
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}

} // namespace velmora
