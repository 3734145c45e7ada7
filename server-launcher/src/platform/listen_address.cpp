/*
 * Splits the text at its last colon, range-checks the port, then leaves the host to inet_pton, so
 * only numeric addresses pass and no name is looked up.
 */
#include "platform/listen_address.hpp"

namespace velmora::launcher::platform {

std::optional<ParsedAddress> parse_bind(std::string const& bind)
{
    auto colon = bind.rfind(':');
    // The difference counts the colon too, so ":65535" gives 6: one to five digits may follow.
    // That caps the sum below at 99999, which cannot overflow.
    if (colon == std::string::npos || colon + 1 >= bind.size() || bind.size() - colon > 6)
        return std::nullopt;
    unsigned port = 0;
    for (char c : bind.substr(colon + 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535)
        return std::nullopt;
    std::string host = bind.substr(0, colon);
    ParsedAddress parsed;
    parsed.port = port;
    // IPv6 needs its brackets: "::1:8443" leaves the host "::1", which the IPv4 branch refuses, as
    // it does "[]".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(parsed.address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1)
            return std::nullopt;
        if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr))
            v6.sin6_addr = in6addr_loopback;
        // The size of the family's own structure, not of the larger storage around it.
        parsed.length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(parsed.address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1)
            return std::nullopt;
        if (v4.sin_addr.s_addr == htonl(INADDR_ANY))
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        parsed.length = sizeof v4;
    }
    return parsed;
}

} // namespace velmora::launcher::platform
