#include "auth/client_info.hpp"

#include <algorithm>

namespace velmora {

namespace {

// An IPv4 peer on a dual-stack socket arrives as ::ffff:a.b.c.d.
asio::ip::address unmapped(asio::ip::address const& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<std::string> visible_header(Request const& request, std::string_view name)
{
    auto value = request.header(name);
    if (!value || !is_visible_header_text(*value))
        return std::nullopt;
    return std::string(*value);
}

} // namespace

bool is_visible_header_text(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

std::optional<std::string> client_address(Request const& request)
{
    if (!request.peer)
        return std::nullopt;
    auto peer = unmapped(*request.peer);
    // Only a proxy on this machine may speak for the client; anyone else
    // could write any address into the header.
    if (peer.is_loopback() && request.header("x-forwarded-for"))
        return visible_header(request, "x-forwarded-for");
    return peer.to_string();
}

std::optional<std::string> client_user_agent(Request const& request)
{
    return visible_header(request, "user-agent");
}

} // namespace velmora
