// Sign-in against the real server binary: the first administrator from the
// command line, and which routes read the query's `token`.

#include "auth/password.hpp"
#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace velmora {
namespace {

using namespace test;

// Sends the credentials as a JSON object and returns the session token. Any status but 200 throws
// with the reply's body, so a test cannot go on with an empty token, and EXPECT_NO_THROW can serve
// as a check that sign-in works.
std::string sign_in(unsigned short port, std::string const& email, std::string const& password)
{
    auto reply = http_post_json(port, "/api/auth/login", nlohmann::json { { "email", email }, { "password", password } }.dump());
    if (reply.status != 200)
        throw std::runtime_error("sign-in failed: " + std::to_string(reply.status) + " " + reply.body);
    return nlohmann::json::parse(reply.body)["token"].get<std::string>();
}

TEST(AuthBlackBox, CommandLineAdministratorSignsIn)
{
    TempDir dir;
    auto data_dir = dir / "data";
    // The address has outer blanks and mixed case, so one start shows both what is trimmed and
    // which spelling is kept. The same options are used again for the second start.
    std::vector<std::string> const bootstrap {
        "--bootstrap-admin-email", " Boss@Clinic.test ", "--bootstrap-admin-password", "first-password"
    };
    {
        auto server = ServerProcess::start({ .extra_args = bootstrap, .data_dir = data_dir });
        // Waiting for this line makes sure the account exists before the sign-in below is sent.
        EXPECT_TRUE(server->wait_for_output("bootstrap admin created")) << server->stdout_text();

        // The body is an array here, read by position as email and then password, where sign_in
        // sends an object. The address also differs in case from the stored one, so matching has
        // to ignore case.
        auto reply = http_post_json(server->port(), "/api/auth/login", R"(["BOSS@clinic.test","first-password"])",
            { { "x-forwarded-for", "203.0.113.5" } });
        ASSERT_EQ(reply.status, 200u) << reply.body;
        // The ordered form keeps the keys as the server sent them. The default json type sorts
        // them, and the byte comparison of the user object with the me reply below would then
        // depend on key order.
        auto body = nlohmann::ordered_json::parse(reply.body);
        EXPECT_EQ(body["user"]["email"], "Boss@Clinic.test") << "stored trimmed, answered in its stored spelling";
        EXPECT_EQ(body["user"]["display_name"], "Clinic Admin");
        EXPECT_EQ(body["user"]["role"], "admin");
        auto token = body["token"].get<std::string>();

        auto me = http_get(server->port(), "/api/auth/me", { { "authorization", "Bearer " + token } });
        EXPECT_EQ(me.status, 200u);
        EXPECT_EQ(me.body, body["user"].dump());
        // The server is stopped before the test opens the same database file itself.
        EXPECT_EQ(server->stop(), 0);
    }
    {
        auto database = must(Database::open(database_path(data_dir)));
        auto guard = database->lock();
        // The peer is loopback, so the proxy header names the client.
        EXPECT_EQ(query_texts(*guard, "SELECT action || '|' || coalesce(ip, 'NULL') FROM audit_log ORDER BY id"),
            (std::vector<std::string> { "bootstrap_admin|NULL", "login|203.0.113.5" }));
    }

    // Same options and same data directory: the stored user makes the bootstrap step a no-op, and
    // start-up goes on instead of failing.
    auto again = ServerProcess::start({ .extra_args = bootstrap, .data_dir = data_dir });
    EXPECT_TRUE(again->wait_for_output("bootstrap admin: existing users found, skipping")) << again->stdout_text();
    EXPECT_EQ(again->stop(), 0);
}

TEST(AuthBlackBox, UnusableBootstrapOptionsStopStartUpBeforeAnyWrite)
{
    TempDir dir;
    // Each pair has one bad half: an address that is blank once trimmed, then a password of seven
    // characters. The other half has a form the previous test signs in with.
    for (auto const& [email, password] : std::vector<std::pair<std::string, std::string>> {
             { " \t ", "first-password" },
             { "boss@clinic.test", "seven77" },
         }) {
        SCOPED_TRACE(email + "/" + password);
        auto data_dir = dir / "data";
        auto result = run_server_command({ .args = { "--data-dir", data_dir.string(), "--bind", "127.0.0.1:0",
                                               "--bootstrap-admin-email", email, "--bootstrap-admin-password", password } });
        EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
        EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
        // The missing file shows that the options were refused before the database was created. It
        // also lets the second pair use the same directory in the same state.
        EXPECT_FALSE(std::filesystem::exists(database_path(data_dir)));
    }
}

// me and logout read the header only; the other authenticated routes also
// take the query's token.
TEST(AuthBlackBox, QueryTokenRules)
{
    TempDir dir;
    auto data_dir = dir / "data";
    // No server has run yet, so the test lays out the data directory itself before it opens a
    // database in it.
    must(data_dir_layout(data_dir));
    {
        // The inner block closes the database and releases its guard before the server process
        // starts on the same file.
        auto database = must(Database::open(database_path(data_dir)));
        auto guard = database->lock();
        Seed(*guard).user({ .email = "ann@clinic.test", .password = "right-password" });
    }
    auto server = ServerProcess::start({ .data_dir = data_dir });
    auto const port = server->port();
    auto token = sign_in(port, "ann@clinic.test", "right-password");

    // The token is live, as its use in the header further down shows, so the 401 comes from where
    // it was sent.
    EXPECT_EQ(http_get(port, "/api/auth/me?token=" + token).status, 401u);

    // Logout answers ok even though it found no token to end, so its status proves nothing; the me
    // request after it does.
    auto logout = http_request(port, { .method = "POST", .target = "/api/auth/logout?token=" + token });
    EXPECT_EQ(logout.status, 200u);
    EXPECT_EQ(logout.body, R"({"ok":true})");
    EXPECT_EQ(http_get(port, "/api/auth/me", { { "authorization", "Bearer " + token } }).status, 200u) << "the session stays";

    // A second session for the same user, so that the password change can be seen to end more than
    // the session that asked for it.
    auto second = sign_in(port, "ann@clinic.test", "right-password");
    // Here the query's token is the only credential sent, and it is accepted, unlike in the two
    // calls above.
    auto change = http_post_json(port, "/api/auth/change-password?token=" + token,
        R"({"old_password":"right-password","new_password":"another-password"})");
    EXPECT_EQ(change.status, 200u) << change.body;
    // Both tokens must be dead, including the one that authorised the change, so a client has to
    // sign in again afterwards.
    for (auto const& ended : { token, second }) {
        auto me = http_get(port, "/api/auth/me", { { "authorization", "Bearer " + ended } });
        EXPECT_EQ(me.status, 401u);
        EXPECT_EQ(me.body, R"({"error":"not authenticated","code":"unauthenticated"})");
    }
    EXPECT_NO_THROW(sign_in(port, "ann@clinic.test", "another-password"));
    EXPECT_EQ(server->stop(), 0);
}

} // namespace
} // namespace velmora
