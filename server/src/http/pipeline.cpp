/*
 * Carries a request through three nested coroutines: handle() calls cors(), which calls route(),
 * which runs the handler the router found. Errors that a handler returns become replies in
 * route(), while exceptions pass through cors() and are turned into replies in handle(). The reply
 * then travels back outwards, gaining its cross-origin headers on the way. handle() also times the
 * request and logs it, with session tokens removed from the target.
 */
#include "http/pipeline.hpp"

#include "core/api_messages.hpp"
#include "logging.hpp"
#include "db/database.hpp"
#include "velmora/common/exception_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <vector>

namespace velmora {

// Copies the query piece by piece and swaps only the values of `token`: "/a?x=1&token=abc&y"
// becomes "/a?x=1&token=<redacted>&y". Pieces are not decoded, and empty ones keep their '&', so
// the rest is logged as it was sent.
std::string redact_target_for_log(std::string_view target)
{
    auto question = target.find('?');
    if (question == std::string_view::npos)
        return std::string(target);
    std::string out(target.substr(0, question + 1));
    auto query = target.substr(question + 1);
    bool first = true;
    while (true) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        if (!first)
            out += '&';
        first = false;
        auto eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == "token")
            out += "token=<redacted>";
        else
            out += piece;
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// Uses set(), which replaces a Vary header the handler may have put on the reply.
static void add_vary(Reply& reply)
{
    reply.headers.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
}

static void add_cors_headers(Reply& reply)
{
    reply.headers.set(http::field::access_control_allow_origin, "*");
    reply.headers.set(http::field::access_control_expose_headers, "*");
    add_vary(reply);
}

// The version is one number, major times ten plus minor: 11 gives "HTTP/1.1".
static std::string version_text(unsigned version)
{
    return fmt::format("HTTP/{}.{}", version / 10, version % 10);
}

static std::string status_text(unsigned status)
{
    return fmt::format("{} {}", status, http::obsolete_reason(static_cast<http::status>(status)));
}

// The request span's fields, written on each of its events; built only when
// an event is actually logged, so an unlogged request pays nothing for them.
static std::vector<log::Field> span_fields(Request const& request)
{
    return { log::display("method", request.method_text), log::display("uri", redact_target_for_log(request.target)),
        log::display("version", version_text(request.version)) };
}

asio::awaitable<Reply> Pipeline::handle(Request& request) const
{
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    // Asked once, so the "started" and "finished" events are either both logged or both left out.
    bool debug = log::enabled(log::Level::Debug, log::trace_target);
    if (debug)
        log::event(log::Level::Debug, log::trace_target, "started processing request", span_fields(request));

    Reply reply;
    // The catch blocks only record what happened; the replies are built below. `failure` is for
    // unexpected exceptions, whose text goes to the log and not to the client. `flush_failure` is
    // for the two write conditions that have an error reply of their own.
    std::optional<std::string> failure;
    std::optional<ApiError> flush_failure;
    try {
        reply = co_await cors(request);
    } catch (CommitsNotDurable const&) {
        // Applied, not known to be on disk: neither "failed" nor "done".
        flush_failure = ApiError::NotDurable();
    } catch (WritesStopped const& stopped) {
        flush_failure = writes_stopped_error(stopped.why());
    } catch (...) {
        failure = exception_text(std::current_exception());
    }
    if (flush_failure) {
        reply = error_reply(*flush_failure);
        // The exception left cors() before it could add these headers. Without them a browser
        // would hide the error reply from a cross-origin page.
        add_cors_headers(reply);
    }
    if (failure) {
        // A bug in a handler: the client gets a plain 500, the log the cause.
        reply = error_reply(api_message::HandlerFailed());
        add_cors_headers(reply);
    }

    // Whole milliseconds, rounded down: 1.9 ms is logged as "1 ms". Computed once, so both events
    // below show the same figure.
    auto latency = fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    if (debug) {
        auto fields = span_fields(request);
        fields.push_back(log::display("latency", latency));
        fields.push_back(log::display("status", std::to_string(reply.status_code())));
        log::event(log::Level::Debug, log::trace_target, "finished processing request", fields);
    }
    // Also covers 5xx replies that a handler returned normally. Those, like a flush failure, have
    // no exception text in `failure` and are classified by their status, for example "Status code:
    // 500 Internal Server Error".
    if (failure || reply.status_code() >= 500) {
        auto fields = span_fields(request);
        fields.push_back(log::display("classification", failure ? "Error: " + *failure : "Status code: " + status_text(reply.status_code())));
        fields.push_back(log::display("latency", latency));
        log::event(log::Level::Error, log::trace_target, "response failed", fields);
    }
    co_return reply;
}

asio::awaitable<Reply> Pipeline::cors(Request& request) const
{
    // Wildcard policy: every OPTIONS request is a preflight answered here,
    // whatever its path or headers.
    if (request.method == http::verb::options) {
        Reply reply = empty_reply(http::status::ok);
        reply.headers.set(http::field::access_control_allow_origin, "*");
        reply.headers.set(http::field::access_control_allow_methods, "*");
        reply.headers.set(http::field::access_control_allow_headers, "*");
        add_vary(reply);
        co_return reply;
    }
    Reply reply = co_await route(request);
    // A reply marked `takeover` is passed on without touching its headers.
    if (!reply.takeover)
        add_cors_headers(reply);
    co_return reply;
}

// The two router misses are answered here with empty replies; since they return normally, cors()
// still adds its headers to them.
asio::awaitable<Reply> Pipeline::route(Request& request) const
{
    auto lookup = m_router.find(request.method, request.path);
    if (std::holds_alternative<Router::NotFound>(lookup))
        co_return empty_reply(http::status::not_found);
    if (auto* not_allowed = std::get_if<Router::MethodNotAllowed>(&lookup)) {
        Reply reply = empty_reply(http::status::method_not_allowed);
        reply.headers.set(http::field::allow, not_allowed->allow);
        co_return reply;
    }
    auto& found = std::get<Router::Found>(lookup);
    // The path parameters must be in the request before the handler runs, as the request is how it
    // receives them. They are moved out of `lookup`, which is not used for them again.
    request.params = std::move(found.params);
    auto reply = co_await (*found.handler)(m_state, request);
    if (!reply)
        co_return error_reply(reply.error());
    // `*reply` is an lvalue inside the Result, so without the move the whole reply would be
    // copied.
    co_return std::move(*reply);
}

} // namespace velmora
