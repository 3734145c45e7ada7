#pragma once
// GET /tags and GET /users/peers (their reads: store/tags, store/peers).

#include "app_state.hpp"
#include "auth/extract.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "store/peers.hpp"
#include "store/tags.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::api_read {

using store::Peer;
using store::TagCount;

// GET /tags and GET /users/peers.
asio::awaitable<Result<Reply>> list_tags(AppState const& state, Request& request, CallerRead& caller);
asio::awaitable<Result<Reply>> list_peers(AppState const& state, Request& request, CallerRead& caller);

} // namespace velmora::api_read
