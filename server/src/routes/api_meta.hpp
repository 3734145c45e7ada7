#pragma once
// GET /api/meta: what a client needs to know before anyone signs in.

#include "core/result.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace velmora {

class Database;

// The single route GET `/meta`, to be nested under /api.
Router api_meta_router();

namespace routes {

// 200 {"name","needs_bootstrap","user_count","version"}; a database
// failure answers its ApiError reply.
asio::awaitable<Result<Reply>> meta(AppState const& state, Request& request);


// The compact reply text for `user_count` accounts, keys in byte order;
// needs_bootstrap is true only when there is no account at all.
std::string meta_json(std::int64_t user_count);

} // namespace routes

} // namespace velmora
