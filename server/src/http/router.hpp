#pragma once
// Method + path routing. Patterns are literal segments and `:name`
// parameters (one non-empty segment each); literal segments win over
// parameters; groups merge by path and nest under a prefix. Nothing here
// knows about sockets or layers.

#include "core/result.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

struct AppState;

// A handler answers its reply or an ApiError; the pipeline turns the error
// into its reply (error_reply) after the handler.
using Handler = std::function<asio::awaitable<Result<Reply>>(AppState const&, Request&)>;

class Router {
public:
    // Declares `method` on `pattern`. Declaring a method twice on one path is
    // a programming error and throws std::logic_error at assembly.
    Router& route(http::verb method, std::string_view pattern, Handler handler);
    Router& get(std::string_view pattern, Handler handler) { return route(http::verb::get, pattern, std::move(handler)); }
    Router& post(std::string_view pattern, Handler handler) { return route(http::verb::post, pattern, std::move(handler)); }
    Router& patch(std::string_view pattern, Handler handler) { return route(http::verb::patch, pattern, std::move(handler)); }
    Router& del(std::string_view pattern, Handler handler) { return route(http::verb::delete_, pattern, std::move(handler)); }

    // Adds every route of `other`; routes on the same path merge their methods.
    Router& merge(Router const& other);
    // Adds every route of `other` under `prefix`; its root `/` becomes `prefix` itself.
    Router& nest(std::string_view prefix, Router const& other);

    struct Found {
        Handler const* handler;
        std::vector<std::pair<std::string, std::string>> params; // raw (undecoded) segment texts
    };
    struct MethodNotAllowed {
        std::string allow; // e.g. "GET,HEAD"
    };
    struct NotFound { };
    using Lookup = std::variant<Found, MethodNotAllowed, NotFound>;

    // Finds the handler for `method` on the raw request path. HEAD finds the
    // GET handler. `path` is matched as sent (no trailing-slash rewriting).
    Lookup find(http::verb method, std::string_view path) const;

private:
    struct MethodHandler {
        http::verb method;
        Handler handler;
    };
    struct Route {
        std::string pattern;
        std::vector<std::string> segments;
        std::vector<MethodHandler> methods;
    };
    Route& route_for(std::string const& pattern);

    std::vector<Route> m_routes;
};

} // namespace velmora
