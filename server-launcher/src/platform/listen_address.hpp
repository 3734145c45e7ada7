#pragma once
// A listen address as the server takes it ("127.0.0.1:8443", "[::1]:8443"),
// as a socket address to try a connection on; an unspecified address becomes
// loopback. nullopt: not an address and a port (the server reports that itself).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::launcher::platform {

struct ParsedAddress {
    sockaddr_storage address {};
    int length = 0;
    unsigned port = 0;
};

std::optional<ParsedAddress> parse_bind(std::string const& bind);

} // namespace velmora::launcher::platform
