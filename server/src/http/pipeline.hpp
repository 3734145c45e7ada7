#pragma once
// The request layers around the router, outermost first: request tracing,
// cross-origin headers (and OPTIONS preflights), then routing with its
// 404/405 replies. The body limits live in the body reader (http/request.hpp).

#include "app_state.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

#include <string>

namespace velmora {

class Pipeline {
public:
    Pipeline(AppState state, Router router)
        : m_state(std::move(state))
        , m_router(std::move(router))
    {
    }

    // Runs `request` through every layer; never throws (a handler's exception
    // becomes a 500 and one "response failed" event).
    asio::awaitable<Reply> handle(Request& request) const;

    AppState const& state() const { return m_state; }

private:
    asio::awaitable<Reply> cors(Request& request) const;
    asio::awaitable<Reply> route(Request& request) const;

    AppState m_state;
    Router m_router;
};

// The request target as logged: the value of every `token` query parameter
// replaced by "<redacted>", so session tokens never reach a log.
std::string redact_target_for_log(std::string_view target);

} // namespace velmora
