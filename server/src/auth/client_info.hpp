#pragma once
// What a request tells about its client, for the session row and the audit
// log: the address and the user agent.

#include "http/request.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// True when every byte is a tab or 0x20..0x7E (an empty text is visible).
bool is_visible_header_text(std::string_view value);

// The client's address: the TCP peer's address, or, when that peer is a
// loopback address (a reverse proxy on this machine), the first
// `x-forwarded-for` header's text whole and unchanged. A header from a
// loopback peer holding other bytes gives no address; so does a request
// without a known peer.
std::optional<std::string> client_address(Request const& request);

// The first `user-agent` header when it holds only visible text.
std::optional<std::string> client_user_agent(Request const& request);

} // namespace velmora
