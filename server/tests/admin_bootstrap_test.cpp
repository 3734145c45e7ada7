// The first administrator over HTTP: the checks and their order, what the
// route writes and answers, a closed server, and racing requests.

#include "core/time_format.hpp"
#include "http/pipeline.hpp"
#include "test_support/admin_clinic.hpp"
#include "test_support/server_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace velmora {
namespace {

using test::AdminClinic;
using test::error_body;
using nlohmann::ordered_json;

// Drives the route that creates the first administrator, both inside the test process and against
// a running server. The in-process tests give an AdminClinic a JSON body, then compare the reply
// with the rows found in users and audit_log; the last test sees the server through HTTP alone.
// Success needs an empty users table, so a test that expects a 200 starts from a fresh clinic or
// server. The two racing tests send several requests at once and want a single 200, with 409 for
// the others.
std::string bootstrap_body(std::string const& email, std::string const& display_name, std::string const& password)
{
    return ordered_json { { "email", email }, { "display_name", display_name }, { "password", password } }.dump();
}

// The empty third argument is the token: the route must work for a caller who has no session yet.
Reply post_bootstrap(AdminClinic& clinic, std::string const& body)
{
    return clinic.call(http::verb::post, "/api/admin/bootstrap", {}, body);
}

TEST(AdminBootstrap, ChecksInOrderOnAnEmptyServer)
{
    struct Case {
        char const* name;
        std::string email, display_name, password;
        std::string refusal; // empty: accepted
    };
    std::string const invalid_email = "bad request: a valid email address is required";
    std::string const no_name = "bad request: display_name is required";
    std::string const short_password = "bad request: password must be at least 8 characters";
    Case const cases[] = {
        { "two bytes with the at sign", " a@ ", "Ann", "password", invalid_email },
        { "no at sign", "ann.clinic.test", "Ann", "password", invalid_email },
        { "only blanks", "\u3000 \u00a0", "Ann", "password", invalid_email },
        { "e-mail checked before the name", "x", "", "", invalid_email },
        { "name of Unicode blanks", "ann@clinic.test", " \u2003\u3000", "password", no_name },
        { "name checked before the password", "ann@clinic.test", "", "short", no_name },
        { "seven ASCII bytes", "ann@clinic.test", "Ann", "passwor", short_password },
        { "three at signs", "@@@", "Ann", "password", "" },
        { "four characters of eight bytes", "ann@clinic.test", "Ann", "\u00e9\u00e9\u00e9\u00e9", "" },
        { "a password of blanks is taken as sent", "ann@clinic.test", "Ann", "        ", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clinic for each row, because an accepted row leaves an account behind and the next
        // one would then get 409.
        AdminClinic clinic;
        auto reply = post_bootstrap(clinic, bootstrap_body(c.email, c.display_name, c.password));
        if (c.refusal.empty()) {
            EXPECT_EQ(reply.status_code(), 200u) << reply.body;
        } else {
            EXPECT_EQ(reply.status_code(), 400u);
            EXPECT_EQ(reply.body, error_body(c.refusal, "bad_request"));
            EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM users"), 0);
        }
    }
}

TEST(AdminBootstrap, CreatesTheAdministratorSignedIn)
{
    AdminClinic clinic;
    // Taken before the call so that the expiry can be boxed in: it must lie between this moment
    // plus 12 hours and the moment of the check plus 12 hours.
    auto const before = std::chrono::system_clock::now();
    auto reply = clinic.call(http::verb::post, "/api/admin/bootstrap", {},
        bootstrap_body("  Boss@Clinic.test\u00a0", "\tDr Boss ", "first password"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;

    auto body = test::body_json(reply);
    std::vector<std::string> keys;
    // The order of the members counts too; a parser that sorts its keys would give expires_at
    // before token and fail here.
    for (auto const& item : body.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "token", "expires_at", "user" }));
    EXPECT_EQ(body["token"].get<std::string>().size(), 43u);
    auto const user_id = body["user"]["id"].get<std::string>();
    // Comparing the dumped text fixes the member order and also fails on an extra member. The id
    // is taken from the reply itself, as it can't be known beforehand.
    EXPECT_EQ(body["user"].dump(), ordered_json({ { "id", user_id }, { "email", "Boss@Clinic.test" }, { "display_name", "Dr Boss" }, { "role", "admin" } }).dump());

    auto expires_at = body["expires_at"].get<std::string>();
    EXPECT_TRUE(expires_at.ends_with("+00:00")) << expires_at;
    auto expiry = parse_rfc3339(expires_at);
    // Must stop the test on failure, since the next checks dereference the value.
    ASSERT_TRUE(expiry.has_value());
    EXPECT_GE(*expiry, before + std::chrono::hours(12));
    EXPECT_LE(*expiry, std::chrono::system_clock::now() + std::chrono::hours(12));

    // The e-mail is stored trimmed but keeps its capitals.
    EXPECT_EQ(clinic.texts("SELECT role || ' ' || active || ' ' || email FROM users"), std::vector<std::string> { "admin 1 Boss@Clinic.test" });
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM users WHERE last_login_at LIKE '____-__-__T%+00:00'"), 1);
    // In SQL, joining NULL to a text gives NULL, so ifnull keeps the row readable when there is no
    // ip. The new account is the actor of its own creation.
    EXPECT_EQ(clinic.texts("SELECT action || ' ' || actor_user_id || ' ' || details || ' ' || ifnull(ip, 'NULL') FROM audit_log"),
        std::vector<std::string> { "bootstrap_admin " + user_id + " email=Boss@Clinic.test via=http NULL" });

    // The token is a live administrator's session.
    EXPECT_EQ(clinic.call(http::verb::get, "/api/admin/users", body["token"].get<std::string>()).status_code(), 200u);
}

TEST(AdminBootstrap, ClosedOnceAnyAccountExists)
{
    AdminClinic clinic;
    // Neither an administrator nor active, which shows that the route counts accounts of whatever
    // role and state.
    clinic.add_user({ .role = Role::Nurse, .active = false });
    // Valid input is refused as closed; invalid input still hears what is wrong with it.
    auto closed = post_bootstrap(clinic, bootstrap_body("a@b.c", "A", "long enough"));
    EXPECT_EQ(closed.status_code(), 409u);
    EXPECT_EQ(closed.body, error_body("conflict: server already has at least one user; bootstrap is closed", "conflict"));
    // Five bytes of password give 400 rather than 409, so the input checks run before the count of
    // accounts.
    auto invalid = post_bootstrap(clinic, bootstrap_body("a@b.c", "A", "short"));
    EXPECT_EQ(invalid.status_code(), 400u);
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST(AdminBootstrap, OfRacingRequestsExactlyOneCreatesAnAdministrator)
{
    AdminClinic clinic;
    Router root;
    // The test builds its own pipeline over the clinic's state so that several requests can be
    // under way at once.
    root.nest("/api", api_admin_router());
    Pipeline pipeline(clinic.state(), std::move(root));

    // Both pass the early count before either inserts: the final check decides.
    constexpr int racers = 4;
    // Filled completely before the first coroutine starts, so no element moves while a request is
    // being handled. The addresses differ, which rules out a duplicate e-mail as the reason for a
    // 409.
    std::vector<Request> requests;
    for (int i = 0; i < racers; ++i) {
        requests.push_back(make_request(http::verb::post, "/api/admin/bootstrap", bootstrap_body(fmt::format("admin{}@clinic.test", i), "Admin", "long enough")));
        requests.back().headers.set(http::field::content_type, "application/json");
    }
    // Nothing runs until run_for, and then the handlers all run on this thread, so they can append
    // to statuses without a lock.
    boost::asio::io_context context;
    std::vector<unsigned> statuses;
    for (auto& request : requests)
        boost::asio::co_spawn(context, pipeline.handle(request), [&](std::exception_ptr, Reply reply) { statuses.push_back(reply.status_code()); });
    // Returns as soon as the work is done; a request that hangs past the limit leaves statuses
    // short, and the size check reports it.
    context.run_for(std::chrono::seconds(20));

    ASSERT_EQ(statuses.size(), std::size_t(racers));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), racers - 1);
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM audit_log"), 1);
}

TEST(AdminBootstrapBlackBox, FreshServerIsBootstrappedOverHttp)
{
    auto server = test::ServerProcess::start();
    auto const port = server->port();
    EXPECT_NE(test::http_get(port, "/api/meta").body.find(R"("needs_bootstrap":true)"), std::string::npos);

    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed.
    std::vector<unsigned> statuses(3);
    std::vector<std::string> bodies(3);
    {
        // The jthreads join at the end of this block, so the results are complete before they are
        // read below.
        std::vector<std::jthread> racers;
        for (std::size_t i = 0; i < statuses.size(); ++i)
            racers.emplace_back([&, i] {
                auto reply = test::http_post_json(port, "/api/admin/bootstrap", bootstrap_body(fmt::format("first{}@clinic.test", i), "First", "long enough"),
                    { { "user-agent", "setup-wizard" } });
                statuses[i] = reply.status;
                bodies[i] = reply.body;
            });
    }
    // Must hold before going on: without a 200 the search below would give index 3, past the end
    // of bodies.
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409u), 2);
    auto winner = std::find(statuses.begin(), statuses.end(), 200u) - statuses.begin();
    auto token = nlohmann::json::parse(bodies[winner])["token"].get<std::string>();

    auto me = test::http_get(port, "/api/auth/me", { { "authorization", "Bearer " + token } });
    EXPECT_EQ(me.status, 200u);
    EXPECT_NE(me.body.find(R"("role":"admin")"), std::string::npos);
    EXPECT_NE(test::http_get(port, "/api/meta").body.find(R"("needs_bootstrap":false,"user_count":1)"), std::string::npos);
}

} // namespace
} // namespace velmora
