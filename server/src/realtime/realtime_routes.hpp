#pragma once
// The realtime routes, served under /api: the WebSocket endpoint, the chat
// history and read marks.

#include "app_state.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

namespace velmora {

// GET /realtime, GET /chat/history, POST /chat/read.
Router realtime_router();

// History limits: the default, and the range a given limit is held in.
constexpr std::int64_t default_history_limit = 100;
constexpr std::int64_t min_history_limit = 1;
constexpr std::int64_t max_history_limit = 500;

// The refusal of a request that is not a WebSocket upgrade (tested in this
// order: method, Connection, Upgrade, Sec-WebSocket-Version,
// Sec-WebSocket-Key, an HTTP version that can switch protocols); nothing
// when it is one.
std::optional<ApiError> upgrade_refusal(Request const& request);

// GET /realtime?token=…: the upgrade checks, then the token from the query
// only; answers the refusal in plain text, or a reply that hands the
// connection to the WebSocket session.
asio::awaitable<Result<Reply>> realtime_upgrade(AppState const& state, Request& request);
// GET /chat/history?with=…&limit=…: purges expired rows, then the thread oldest first.
asio::awaitable<Result<Reply>> chat_history(AppState const& state, Request& request);
// POST /chat/read {thread_with, up_to_message_id}: marks read and tells the
// senders and the caller's connections with chat.read.
asio::awaitable<Result<Reply>> mark_chat_read(AppState const& state, Request& request);

} // namespace velmora
