/*
 * Keeps a table of routes, one per pattern text, each with its segments split in advance and its
 * handlers by method. Declarations, merges and nesting all pass through route(), so the duplicate
 * check covers them alike. A lookup splits the request path the same way, picks the best matching
 * route first and only then looks for the method, which is how a known path with a wrong method is
 * told from an unknown path.
 */
#include "http/router.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <stdexcept>

namespace velmora {

// "/" has no segments; "/a/b" has "a" and "b"; "/a/" has "a" and "" (so a
// trailing slash never matches a route declared without one).
template<class Segments>
static Segments split_segments(std::string_view path)
{
    Segments segments;
    if (path.empty() || path == "/")
        return segments;
    // Without this the text before the leading slash would count as an empty first segment.
    if (path.front() == '/')
        path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

// A request's path is split into views of itself, kept on the stack for
// every path of the API's depth: finding the route allocates nothing.
using PathSegments = boost::container::small_vector<std::string_view, 8>;

static bool is_parameter(std::string const& segment)
{
    return !segment.empty() && segment.front() == ':';
}

// Patterns are compared as text, so "/a/:id" and "/a/:name" are two routes. The reference points
// into m_routes and holds only until another route is added.
Router::Route& Router::route_for(std::string const& pattern)
{
    for (auto& route : m_routes) {
        if (route.pattern == pattern)
            return route;
    }
    m_routes.push_back(Route { pattern, split_segments<std::vector<std::string>>(pattern), {} });
    return m_routes.back();
}

Router& Router::route(http::verb method, std::string_view pattern, Handler handler)
{
    auto& route = route_for(std::string(pattern));
    for (auto const& existing : route.methods) {
        if (existing.method == method)
            throw std::logic_error("route declared twice: " + std::string(http::to_string(method)) + " " + std::string(pattern));
    }
    route.methods.push_back(MethodHandler { method, std::move(handler) });
    return *this;
}

Router& Router::merge(Router const& other)
{
    for (auto const& route : other.m_routes) {
        for (auto const& method : route.methods)
            this->route(method.method, route.pattern, method.handler);
    }
    return *this;
}

Router& Router::nest(std::string_view prefix, Router const& other)
{
    for (auto const& route : other.m_routes) {
        // Under "/api", "/notes" becomes "/api/notes" and "/" becomes "/api"; plain joining would
        // give "/api/", whose extra empty segment no longer matches a request for "/api".
        std::string pattern = route.pattern == "/" ? std::string(prefix) : std::string(prefix) + route.pattern;
        for (auto const& method : route.methods)
            this->route(method.method, pattern, method.handler);
    }
    return *this;
}

// Methods listed in `allow`, in a fixed order so replies are stable.
static std::string allow_header(std::vector<http::verb> const& methods)
{
    static constexpr http::verb order[] = { http::verb::get, http::verb::head, http::verb::post, http::verb::put,
        http::verb::patch, http::verb::delete_, http::verb::options };
    std::string allow;
    for (auto verb : order) {
        bool present = std::find(methods.begin(), methods.end(), verb) != methods.end();
        // GET handlers also answer HEAD, so a route with POST and GET yields "GET,HEAD,POST".
        if (verb == http::verb::head)
            present = present || std::find(methods.begin(), methods.end(), http::verb::get) != methods.end();
        if (!present)
            continue;
        if (!allow.empty())
            allow += ',';
        allow += http::to_string(verb);
    }
    return allow;
}

Router::Lookup Router::find(http::verb method, std::string_view path) const
{
    auto const segments = split_segments<PathSegments>(path);
    // The splitter reads "notes" like "/notes", so a target without its leading slash has to be
    // refused here.
    if (path.empty() || path.front() != '/')
        return NotFound {};

    // Among matching routes the one whose first differing segment is literal
    // wins, so /notes/recent beats /notes/:id whatever the declaration order.
    Route const* best = nullptr;
    for (auto const& route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            // A parameter needs some text: "/notes/" has an empty second segment and does not
            // match "/notes/:id".
            if (is_parameter(route.segments[i]))
                matches = !segments[i].empty();
            else
                matches = route.segments[i] == segments[i];
        }
        if (!matches)
            continue;
        if (!best) {
            best = &route;
            continue;
        }
        // For "/a/b", the routes "/a/:x" and "/:y/b" both match; they differ in kind at the first
        // segment, where "/a/:x" is literal, so it wins and later segments are not compared. With
        // no such difference the route declared earlier stays.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            bool best_literal = !is_parameter(best->segments[i]);
            bool this_literal = !is_parameter(route.segments[i]);
            if (best_literal != this_literal) {
                if (this_literal)
                    best = &route;
                break;
            }
        }
    }
    if (!best)
        return NotFound {};

    http::verb wanted = method == http::verb::head ? http::verb::get : method;
    for (auto const& candidate : best->methods) {
        if (candidate.method == wanted || (method == http::verb::head && candidate.method == http::verb::head)) {
            // The handler is pointed to, not copied, so the result must not outlive the router or
            // a change to its routes. The parameters are copied into strings and do not depend on
            // the request path; substr(1) drops the ':' from the name.
            Found found { &candidate.handler, {} };
            for (std::size_t i = 0; i < segments.size(); ++i) {
                if (is_parameter(best->segments[i]))
                    found.params.emplace_back(best->segments[i].substr(1), segments[i]);
            }
            return found;
        }
    }
    // Only the winning route's methods are listed, even if a less specific route that also matches
    // the path has the wanted one.
    std::vector<http::verb> methods;
    for (auto const& candidate : best->methods)
        methods.push_back(candidate.method);
    return MethodNotAllowed { allow_header(methods) };
}

} // namespace velmora
