/*
 * Builds one router out of several smaller ones and checks what a lookup answers for a method and
 * path. The handlers do no work: each returns an empty reply with its own status, so running the
 * one that was found shows which route matched. Routes are merged and nested first, then a table
 * of cases goes through find(), which yields a handler with its parameters, a list of allowed
 * methods, or nothing. A last test checks that merging the same method and path twice throws.
 */
#include "app_state.hpp"
#include "http/router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Each handler is told apart by the status it would answer.
Handler answering(unsigned status)
{
    return [status](AppState const&, Request&) -> asio::awaitable<Result<Reply>> { co_return empty_reply(static_cast<http::status>(status)); };
}

Router sample_router()
{
    // The reads and writes for /notes/:id live in separate routers, so merge() has to join their
    // methods under one path.
    Router notes;
    notes.get("/notes/recent", answering(201));
    notes.get("/notes/:id", answering(202));
    notes.get("/attachments/by-hash/:hash", answering(203));
    notes.get("/attachments/:id", answering(204));
    Router writes;
    writes.patch("/notes/:id", answering(205));
    writes.del("/notes/:id", answering(206));
    Router api;
    api.get("/meta", answering(207));
    api.merge(notes).merge(writes);
    Router admin;
    admin.get("/", answering(208));
    admin.get("/style.css", answering(209));
    Router root;
    root.get("/", answering(210));
    root.nest("/api", api);
    // The inner "/" answers at /admin, without a slash. The api router has no "/" of its own,
    // which is why /api alone is not found.
    root.nest("/admin", admin);
    return root;
}

struct RouteCase {
    http::verb method;
    std::string_view path;
    // A handler's status, or 404 / 405 from the router itself.
    unsigned expected;
    // Compared only for 405. HEAD appears wherever GET is declared, and /notes/:id lists the
    // methods of both merged routers.
    std::string_view allow = "";
    // When empty, the parameters are not checked.
    std::string_view id_param = "";
};

TEST(RouterTest, FindsHandlersAsTheUrlSpaceRequires)
{
    RouteCase const cases[] = {
        { http::verb::get, "/", 210 },
        { http::verb::get, "/api/notes/recent", 201 },
        { http::verb::get, "/api/notes/abc", 202, "", "abc" },
        { http::verb::patch, "/api/notes/abc", 205, "", "abc" },
        { http::verb::delete_, "/api/notes/abc", 206, "", "abc" },
        // The literal path wins, so its methods decide.
        { http::verb::delete_, "/api/notes/recent", 405, "GET,HEAD" },
        { http::verb::get, "/api/attachments/by-hash/ff", 203 },
        { http::verb::get, "/api/attachments/7", 204, "", "7" },
        { http::verb::head, "/api/meta", 207 },
        { http::verb::delete_, "/api/meta", 405, "GET,HEAD" },
        { http::verb::post, "/api/notes/abc", 405, "GET,HEAD,PATCH,DELETE" },
        { http::verb::get, "/admin", 208 },
        { http::verb::get, "/admin/style.css", 209 },
        // No trailing-slash normalisation, no empty parameters.
        { http::verb::get, "/admin/", 404 },
        { http::verb::get, "/api/notes/", 404 },
        { http::verb::get, "/api/meta/", 404 },
        { http::verb::get, "/api", 404 },
        { http::verb::get, "/api/unknown", 404 },
        { http::verb::get, "//api/meta", 404 },
    };
    auto router = sample_router();
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + std::string(c.path));
        auto lookup = router.find(c.method, c.path);
        if (c.expected == 404) {
            EXPECT_TRUE(std::holds_alternative<Router::NotFound>(lookup));
        } else if (c.expected == 405) {
            ASSERT_TRUE(std::holds_alternative<Router::MethodNotAllowed>(lookup));
            EXPECT_EQ(std::get<Router::MethodNotAllowed>(lookup).allow, c.allow);
        } else {
            ASSERT_TRUE(std::holds_alternative<Router::Found>(lookup));
            auto& found = std::get<Router::Found>(lookup);
            // Default-made state and request are enough, as the handlers from answering() use
            // neither.
            AppState state;
            Request request;
            asio::io_context io;
            unsigned status = 0;
            auto run = [&]() -> asio::awaitable<void> { status = (co_await (*found.handler)(state, request))->status_code(); };
            asio::co_spawn(io, run(), asio::detached);
            io.run();
            EXPECT_EQ(status, c.expected);
            if (!c.id_param.empty()) {
                // Exactly one parameter: the nested prefix and the literal segments add none.
                ASSERT_EQ(found.params.size(), 1u);
                EXPECT_EQ(found.params[0].first, "id");
                EXPECT_EQ(found.params[0].second, c.id_param);
            }
        }
    }
}

TEST(RouterTest, DeclaringAMethodTwiceOnOnePathIsRefused)
{
    Router first;
    first.get("/x", answering(200));
    Router second;
    second.get("/x", answering(201));
    // Refusing at merge time turns a clash into a failure while routes are being set up, instead
    // of leaving one handler silently hidden.
    EXPECT_THROW(first.merge(second), std::logic_error);
}

} // namespace
