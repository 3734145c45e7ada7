#pragma once
// The public routes outside /api: the landing page, /health and /version.
// None of them needs a sign-in, the database or the configuration.

#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmora {

// GET `/`, GET `/health`, GET `/version`, in this order.
Router root_router();

namespace routes {

// 200 text/html: the fixed landing page.
asio::awaitable<Result<Reply>> landing_page(AppState const& state, Request& request);
// 200 {"status":"ok"}.
asio::awaitable<Result<Reply>> health(AppState const& state, Request& request);
// 200 {"name":"velmora-server","version":"0.1.0"}.
asio::awaitable<Result<Reply>> version(AppState const& state, Request& request);

// The compact JSON texts of the two replies, keys in byte order.
std::string health_json();
std::string version_json();

} // namespace routes

} // namespace velmora
