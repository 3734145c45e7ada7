#pragma once
// How the server writes a socket address: in the start-up banner, its log
// lines and the peer of a connection that failed.

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace velmora {

// "a.b.c.d:port" or "[ipv6]:port".
std::string socket_address_text(boost::asio::ip::tcp::endpoint const& endpoint);

} // namespace velmora
