#pragma once
// Runs one request handler coroutine to completion on a private io_context,
// so tests call handlers without a socket. A handler that does not finish
// within the timeout fails the test instead of hanging it.

#include "app_state.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora::test {

constexpr std::chrono::seconds handler_timeout { 10 };

// A handler's answer as the client gets it: its error goes through
// error_reply, as the pipeline does.
inline Reply as_reply(Reply reply) { return reply; }
inline Reply as_reply(Result<Reply> result) { return result ? std::move(*result) : error_reply(result.error()); }

// Calls `handler(state, request)` and waits for its reply. Rethrows what the
// handler throws; throws std::runtime_error when it does not finish in time.
template<class HandlerFn>
Reply run_handler(HandlerFn const& handler, AppState const& state, Request& request)
{
    boost::asio::io_context context;
    std::optional<Reply> reply;
    std::exception_ptr failure;
    auto answer = [&]() -> boost::asio::awaitable<Reply> { co_return as_reply(co_await handler(state, request)); };
    boost::asio::co_spawn(context, answer(),
        [&](std::exception_ptr error, Reply result) {
            failure = error;
            if (!error)
                reply = std::move(result);
        });
    context.run_for(handler_timeout);
    if (failure)
        std::rethrow_exception(failure);
    if (!reply)
        throw std::runtime_error("handler did not finish in time");
    return std::move(*reply);
}

// Runs `work` to its end on a private io_context, with the same timeout.
inline void run_to_completion(boost::asio::awaitable<void> work)
{
    boost::asio::io_context context;
    bool done = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    context.run_for(handler_timeout);
    if (failure)
        std::rethrow_exception(failure);
    if (!done)
        throw std::runtime_error("coroutine did not finish in time");
}

} // namespace velmora::test
