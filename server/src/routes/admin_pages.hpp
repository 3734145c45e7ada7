#pragma once
// The web admin page and the style sheet, nested under /admin only when the
// server runs with --enable-web-admin. Both are fixed texts.

#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora {

// GET `/` (the admin page) and GET `/style.css`.
Router admin_pages_router();

namespace routes {

// 200 text/html: the fixed admin page.
asio::awaitable<Result<Reply>> admin_index(AppState const& state, Request& request);
// 200 text/css: the style sheet shared with the landing page.
asio::awaitable<Result<Reply>> admin_style(AppState const& state, Request& request);

} // namespace routes

} // namespace velmora
