// The sign-in endpoints called as handlers: check orders, exact replies,
// body decoding, and what each writes to the database.

#include "auth/client_info.hpp"
#include "auth/password.hpp"
#include "core/time_format.hpp"
#include "store/credentials.hpp"
#include "routes/api_auth.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"
#include "test_support/run_handler.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using test::must;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One text for a wrong password, an unknown e-mail and an unreadable stored hash, so the reply
// does not tell which of them it was.
constexpr std::string_view invalid_credentials = R"({"error":"invalid credentials","code":"invalid_credentials"})";
// For a missing, unknown or expired session, as opposed to a password that was refused.
constexpr std::string_view unauthenticated = R"({"error":"not authenticated","code":"unauthenticated"})";
constexpr std::string_view ok = R"({"ok":true})";
// The fixed start of a 422 reply. What follows depends on the member at fault, so the tests
// compare this part with starts_with.
constexpr std::string_view json_data_refusal = "Failed to deserialize the JSON body into the target type: ";

// The base of the request helpers. Headers go in with insert, so a name listed twice gives two
// fields.
Request build_request(http::verb method, std::string target, std::string body, Headers const& headers)
{
    auto request = make_request(method, std::move(target), std::move(body));
    for (auto const& [name, value] : headers)
        request.headers.insert(name, value);
    return request;
}

// Takes the headers by value and adds the content type to its own copy, so the caller's list is
// unchanged.
Request json_post(std::string target, std::string body, Headers headers = {})
{
    headers.emplace_back("content-type", "application/json");
    return build_request(http::verb::post, std::move(target), std::move(body), headers);
}

Headers bearer(std::string const& token)
{
    return { { "authorization", "Bearer " + token } };
}

class AuthRoutes : public ::testing::Test {
protected:
    // Runs before each test of the fixture and fills a new database with one account for each
    // situation the tests need. The lock is held until the end of the function, then given back
    // for the handlers.
    void SetUp() override
    {
        auto guard = m_state.db->lock();
        test::Seed seed(*guard);
        // Stored with capitals while the tests sign in with small letters, so a reply shows
        // whether the stored spelling or the typed one comes back.
        m_ann = seed.user({ .email = "Ann@Clinic.test", .display_name = "Ann Doe", .password = "right-password" });
        m_bob = seed.user({ .role = "nurse", .email = "bob@clinic.test", .password = "bobs-password" });
        seed.user({ .role = "doctor", .email = "carl@clinic.test", .password = "carls-password" });
        seed.user({ .active = false, .email = "off@clinic.test", .password = "right-password" });
        // A role the server does not know. It matters only after the password has matched.
        seed.user({ .role = "wizard", .email = "wiz@clinic.test", .password = "right-password" });
        // Seeding skips the length rule for new passwords, which makes room for a password of one
        // blank.
        seed.user({ .email = "blank@clinic.test", .password = " " });
        seed.user({ .email = "émile@clinic.test", .password = "right-password" });
        // Gives the stored text itself instead of a password to hash, so that verification meets
        // something it cannot parse.
        seed.user({ .email = "broken@clinic.test", .password_hash = "not a phc string" });
    }

    Reply call(auto const& handler, Request request) { return test::run_handler(handler, m_state, request); }

    // Holds the lock for this one query and gives it back on return, so that handlers can run
    // between two counts.
    std::int64_t count(std::string_view sql)
    {
        auto guard = m_state.db->lock();
        return test::query_integer(*guard, sql);
    }
    std::vector<std::string> texts(std::string_view sql)
    {
        auto guard = m_state.db->lock();
        return test::query_texts(*guard, sql);
    }
    // Makes a session without the login route, so no audit row is written for it. Tests that count
    // audit rows depend on this. Only the id of the user is used.
    std::string session_for(AuthUser const& user)
    {
        auto guard = m_state.db->lock();
        return test::Seed(*guard).session(user.id);
    }
    // Takes the token as the client holds it. A database error is caught by must and is not
    // mistaken for a session that has ended.
    bool is_live(std::string const& token)
    {
        auto guard = m_state.db->lock();
        return must(lookup_session(*guard, token)).has_value();
    }

    AppState m_state = test::make_test_state();
    AuthUser m_ann;
    AuthUser m_bob;
};

// ---- login ----

TEST_F(AuthRoutes, LoginReplies)
{
    // The rows fix the order of the checks. Content type and body come first (415, 400, 422), then
    // empty fields (400), the password (401), the active flag (403) and the role (500). So the
    // disabled account gets 401 with a wrong password and 403 with the right one: its state is
    // shown only to someone who knows the password.
    struct Case {
        std::string_view name;
        std::string body;
        unsigned status;
        std::string reply = {}; // exact body, or for 200 the expected user.email; for 422 a prefix
        std::string content_type = "application/json";
    } const cases[] = {
        { "stored spelling comes back", R"({"email":"ann@clinic.test","password":"right-password"})", 200, "Ann@Clinic.test" },
        { "Unicode blanks around the e-mail", "{\"email\":\"\u00A0 ANN@clinic.TEST\u3000\",\"password\":\"right-password\"}", 200, "Ann@Clinic.test" },
        { "array form", R"(["ann@clinic.test","right-password"])", 200, "Ann@Clinic.test" },
        { "unknown members ignored", R"({"remember":true,"email":"ann@clinic.test","password":"right-password"})", 200, "Ann@Clinic.test" },
        { "a blank is a password", R"({"email":"blank@clinic.test","password":" "})", 200, "blank@clinic.test" },
        { "wrong password", R"({"email":"ann@clinic.test","password":"wrong-password"})", 401, std::string(invalid_credentials) },
        { "password not trimmed", R"({"email":"ann@clinic.test","password":" right-password"})", 401, std::string(invalid_credentials) },
        { "a blank is verified and fails", R"({"email":"ann@clinic.test","password":" "})", 401, std::string(invalid_credentials) },
        { "unknown e-mail", R"({"email":"nobody@clinic.test","password":"right-password"})", 401, std::string(invalid_credentials) },
        { "non-ASCII case is not folded", R"({"email":"Émile@clinic.test","password":"right-password"})", 401, std::string(invalid_credentials) },
        { "unparsable stored hash", R"({"email":"broken@clinic.test","password":"anything"})", 401, std::string(invalid_credentials) },
        { "blank e-mail", "{\"email\":\" \u2003\",\"password\":\"x\"}", 400, R"({"error":"bad request: email and password required","code":"bad_request"})" },
        { "empty password", R"({"email":"ann@clinic.test","password":""})", 400, R"({"error":"bad request: email and password required","code":"bad_request"})" },
        { "inactive, wrong password", R"({"email":"off@clinic.test","password":"wrong-password"})", 401, std::string(invalid_credentials) },
        { "inactive, right password", R"({"email":"off@clinic.test","password":"right-password"})", 403, R"({"error":"forbidden: account disabled","code":"forbidden"})" },
        { "bad role, wrong password", R"({"email":"wiz@clinic.test","password":"wrong-password"})", 401, std::string(invalid_credentials) },
        { "bad role, right password", R"({"email":"wiz@clinic.test","password":"right-password"})", 500, R"({"error":"internal: invalid role: wizard","code":"internal"})" },
        { "member twice", R"({"email":"a@b","email":"ann@clinic.test","password":"right-password"})", 422, std::string(json_data_refusal) },
        { "member missing", R"({"email":"ann@clinic.test"})", 422, std::string(json_data_refusal) },
        { "member not a string", R"({"email":"ann@clinic.test","password":12345678})", 422, std::string(json_data_refusal) },
        { "null member", R"({"email":"ann@clinic.test","password":null})", 422, std::string(json_data_refusal) },
        { "array of the wrong length", R"(["ann@clinic.test"])", 422, std::string(json_data_refusal) },
        { "not JSON", "email=ann", 400, {} },
        { "not declared as JSON", R"({"email":"ann@clinic.test","password":"right-password"})", 415, {}, "text/plain" },
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses build_request and not json_post, because the 415 row needs a content type of its
        // own.
        auto reply = call(routes::login, build_request(http::verb::post, "/api/auth/login", c.body, { { "content-type", c.content_type } }));
        // Ends the whole test on a wrong status, since parsing an error body below would only hide
        // the cause.
        ASSERT_EQ(reply.status_code(), c.status) << reply.body;
        if (c.status == 200) {
            auto body = nlohmann::ordered_json::parse(reply.body);
            // The token and the expiry change with each sign-in, so the e-mail is the part
            // compared here.
            EXPECT_EQ(body["user"]["email"], c.reply);
            continue;
        }
        if (c.status == 422) {
            EXPECT_TRUE(reply.body.starts_with(c.reply)) << reply.body;
        } else if (!c.reply.empty()) {
            // Rows without an expected reply, the one that is not JSON and the one declared as
            // plain text, check the status alone.
            EXPECT_EQ(reply.body, c.reply);
        }
    }
}

TEST_F(AuthRoutes, LoginRefusalsNameTheRecord)
{
    // An array with one element of the wrong type: valid JSON that does not fit the record, hence
    // 422 and not 400.
    auto reply = call(routes::login, json_post("/api/auth/login", R"([1])"));
    EXPECT_EQ(reply.status_code(), 422u);
    EXPECT_NE(reply.body.find("struct LoginRequest"), std::string::npos) << reply.body;
}

TEST_F(AuthRoutes, LoginReplyAndWhatItStores)
{
    auto request = json_post("/api/auth/login", R"({"email":"ann@clinic.test","password":"right-password"})",
        { { "user-agent", "VelmoraClient/1.0" }, { "x-forwarded-for", "10.0.0.7, 10.0.0.8" } });
    // A loopback peer counts as the server's own proxy, which is why the forwarded list is stored
    // below. With a remote peer, that peer's address would be stored instead.
    request.peer = asio::ip::make_address("127.0.0.1");
    // Read before the call, while the upper bound below is read after it. The handler takes its
    // time between the two, so the expiry must lie between both plus the session lifetime.
    auto const before = std::chrono::system_clock::now();
    auto reply = call(routes::login, std::move(request));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    EXPECT_EQ(reply.headers[http::field::content_type], "application/json");
    // The token is handed over in the body alone.
    EXPECT_EQ(reply.headers.count(http::field::set_cookie), 0u);

    // ordered_json keeps the members as they stand in the text. The plain json type would sort
    // them, and the check of their order would say nothing.
    auto body = nlohmann::ordered_json::parse(reply.body);
    std::vector<std::string> keys;
    for (auto const& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "token", "expires_at", "user" }));
    // Comparing the dumped texts covers the order of the user's members as well as their values.
    EXPECT_EQ(body["user"].dump(), m_ann.to_record().dump());

    auto token = body["token"].get<std::string>();
    auto expires_text = body["expires_at"].get<std::string>();
    // 43 characters of URL-safe base64 without padding, the length that 32 bytes take.
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
    // The fraction is absent or has 3, 6 or 9 digits, and UTC is written as +00:00, not as Z.
    EXPECT_TRUE(std::regex_match(expires_text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"))) << expires_text;
    auto expires_at = *parse_rfc3339(expires_text)->to_clock();
    EXPECT_GE(expires_at, before + session_lifetime);
    EXPECT_LE(expires_at, std::chrono::system_clock::now() + session_lifetime);
    EXPECT_TRUE(is_live(token));

    // The table holds session_key(token) and not the token the client received. The expiry is
    // stored as the same text the reply gave.
    EXPECT_EQ(texts("SELECT token || '|' || expires_at || '|' || user_agent || '|' || ip FROM sessions"),
        (std::vector<std::string> { session_key(token) + "|" + expires_text + "|VelmoraClient/1.0|10.0.0.7, 10.0.0.8" }));
    // A sign-in has no details; coalesce keeps that NULL from turning the whole joined text into
    // NULL.
    EXPECT_EQ(texts("SELECT actor_user_id || '|' || action || '|' || coalesce(details, 'NULL') || '|' || ip FROM audit_log"),
        (std::vector<std::string> { m_ann.id + "|login|NULL|10.0.0.7, 10.0.0.8" }));
    auto last_login = texts("SELECT last_login_at FROM users WHERE id = '" + m_ann.id + "'").at(0);
    ASSERT_TRUE(parse_rfc3339(last_login).has_value()) << last_login;
    EXPECT_TRUE(last_login.ends_with("+00:00"));
}

// The three bodies fail at different points: the password, the e-mail, and the active flag after a
// password that was right. None may leave a trace.
TEST_F(AuthRoutes, FailedSignInsWriteNothing)
{
    for (auto body : { R"({"email":"ann@clinic.test","password":"wrong-password"})",
             R"({"email":"nobody@clinic.test","password":"x"})",
             R"({"email":"off@clinic.test","password":"right-password"})" }) {
        SCOPED_TRACE(body);
        auto reply = call(routes::login, json_post("/api/auth/login", body));
        EXPECT_NE(reply.status_code(), 200u);
    }
    // A successful sign-in writes in three places, a session row, an audit row and last_login_at,
    // so each is counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE last_login_at IS NOT NULL"), 0);
}

// The parts share one state, so failures counted in one part are still there in the next. Each
// part therefore uses addresses of its own, and a new part needs unused ones too.
TEST_F(AuthRoutes, FailedSignInsAreLimitedPerPairAndAddressAndSpacedPerEmail)
{
    // Makes one sign-in with the given address as its peer. The body is built as JSON and dumped,
    // so quotes or other special characters in an argument are escaped.
    auto attempt = [&](std::string const& email, std::string const& password, std::string const& address) {
        auto request = json_post("/api/auth/login", nlohmann::json { { "email", email }, { "password", password } }.dump(),
            // The forwarded-for text is the client's own say: it never picks the key.
            { { "x-forwarded-for", "10.9.9.9" } });
        request.peer = boost::asio::ip::make_address(address);
        return call(routes::login, std::move(request));
    };
    auto const limit = static_cast<int>(SignInLimits::max_failures);
    // Checks that a reply is a full 429. The wait is read from the Retry-After header, must be
    // between 1 and 60 seconds, and has to appear as the same number in the message.
    auto expect_throttled = [](Reply const& reply, std::string const& what) {
        EXPECT_EQ(reply.status_code(), 429u) << what << ": " << reply.body;
        auto retry_after = reply.headers.find(http::field::retry_after);
        // Inside a lambda a failed ASSERT leaves only the lambda, which must return void for it;
        // the test itself goes on.
        ASSERT_NE(retry_after, reply.headers.end()) << what;
        auto const seconds = std::stoi(std::string(retry_after->value()));
        EXPECT_GE(seconds, 1) << what;
        EXPECT_LE(seconds, 60) << what;
        // Doubled braces stand for single ones in fmt, so `{{` gives the opening brace of the JSON
        // and `{}` takes the number.
        EXPECT_EQ(reply.body, fmt::format(R"({{"error":"too many requests: too many failed sign-ins; try again in {} seconds","code":"too_many_requests"}})", seconds))
            << what;
    };

    // One address guessing many e-mails: stopped at the address, even for a right password.
    for (int i = 0; i < limit; ++i)
        EXPECT_EQ(attempt(fmt::format("guess{}@clinic.test", i), "x", "192.0.2.1").status_code(), 401u);
    // Each failure named another e-mail, so no e-mail has more than one. Only the count of the
    // address can have reached the limit.
    expect_throttled(attempt("ann@clinic.test", "right-password", "192.0.2.1"), "the guessing address");
    // The same e-mail and password pass from elsewhere, so the refusal above was not tied to the
    // account.
    EXPECT_EQ(attempt("ann@clinic.test", "right-password", "192.0.2.2").status_code(), 200u) << "another address";

    // A colleague's workstation guessing the doctor's e-mail: that pair is
    // stopped, whatever the letter case; the doctor at his own is not.
    for (int i = 0; i < limit; ++i)
        EXPECT_EQ(attempt("carl@clinic.test", "wrong", "192.0.2.20").status_code(), 401u);
    // The failures were made with small letters. Capitals must lead to the same count, or changing
    // the case would start a new one.
    expect_throttled(attempt("CARL@clinic.test", "carls-password", "192.0.2.20"), "the colleague's workstation");
    EXPECT_EQ(attempt("carl@clinic.test", "carls-password", "192.0.2.21").status_code(), 200u) << "his own workstation";

    // Many addresses guessing one e-mail: past the e-mail's count, an
    // address that failed it takes turns (one each spacing) with the others;
    // the owner from an address that has not failed it passes at once.
    int const spaced_after = static_cast<int>(SignInLimits::email_failures_before_spacing);
    // Each guess comes from another address, so the count of any one address stays at one and the
    // count of the e-mail alone grows.
    for (int i = 0; i < spaced_after; ++i)
        EXPECT_EQ(attempt("bob@clinic.test", "wrong", fmt::format("198.51.100.{}", i + 1)).status_code(), 401u);
    // The first guess past the count is still checked and gets an ordinary 401, but it uses up the
    // turn of the e-mail.
    EXPECT_EQ(attempt("bob@clinic.test", "wrong", "198.51.100.1").status_code(), 401u) << "the e-mail's turn";
    // Comes straight after that turn, from another address and in capitals, which shows that the
    // turn belongs to the e-mail and not to the address that took it.
    auto spaced = attempt("BOB@clinic.test", "wrong", "198.51.100.2");
    expect_throttled(spaced, "the next guess of the e-mail");
    // Hardly any time has passed since the turn was taken, so the wait is the whole spacing.
    EXPECT_EQ(spaced.headers.find(http::field::retry_after)->value(), std::to_string(SignInLimits::email_spacing.count()));
    // Passes although the turn is used up, because this address has no failure for the e-mail.
    EXPECT_EQ(attempt("bob@clinic.test", "bobs-password", "203.0.113.1").status_code(), 200u) << "the owner elsewhere";

    // A success forgets the failures of its address (the e-mail's own count
    // runs out with its window, so other e-mails keep the address counting).
    for (int i = 0; i < limit - 1; ++i)
        EXPECT_EQ(attempt(fmt::format("typo{}@clinic.test", i), "wrong", "192.0.2.9").status_code(), 401u);
    // Comes one failure short of the limit and must set the address back to zero. If it did not,
    // the first failure of the next loop would reach the limit and the ones after it would get
    // 429.
    EXPECT_EQ(attempt("ann@clinic.test", "right-password", "192.0.2.9").status_code(), 200u);
    for (int i = 0; i < limit - 1; ++i)
        EXPECT_EQ(attempt(fmt::format("slip{}@clinic.test", i), "wrong", "192.0.2.9").status_code(), 401u) << "counting from zero again";
    EXPECT_EQ(attempt("ann@clinic.test", "right-password", "192.0.2.9").status_code(), 200u);
}

TEST_F(AuthRoutes, ASignInPastTheSessionBoundEndsTheOldestSessions)
{
    // Goes through the real login route, because it is the sign-in that ends surplus sessions;
    // seeded sessions would not show it.
    auto sign_in = [&] {
        auto reply = call(routes::login, json_post("/api/auth/login", R"({"email":"bob@clinic.test","password":"bobs-password"})"));
        EXPECT_EQ(reply.status_code(), 200u) << reply.body;
        return nlohmann::json::parse(reply.body)["token"].get<std::string>();
    };
    std::vector<std::string> tokens;
    // Two more than the bound, so exactly the first two must end. The tokens are kept in the order
    // they were given out, so the index shows the age.
    for (std::int64_t i = 0; i < max_sessions_per_user + 2; ++i)
        tokens.push_back(sign_in());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = '" + m_bob.id + "'"), max_sessions_per_user);
    EXPECT_FALSE(is_live(tokens[0])) << "the oldest ends first";
    EXPECT_FALSE(is_live(tokens[1]));
    // The oldest one left: of bound + 2 tokens, numbers 0 and 1 are gone and the bound is filled
    // from number 2 on.
    EXPECT_TRUE(is_live(tokens[2]));
    EXPECT_TRUE(is_live(tokens.back()));
    EXPECT_TRUE(is_live(session_for(m_ann))) << "another user's sessions are not counted";
}

TEST_F(AuthRoutes, WhileTheDiskTakesNoChangesASignInIsKeptInMemory)
{
    // Sets the state in which the server no longer writes, without needing a disk that is really
    // full.
    m_state.db->stop_writes(WritesStop::DiskFull);
    auto reply = call(routes::login, json_post("/api/auth/login", R"({"email":"bob@clinic.test","password":"bobs-password"})"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto const token = nlohmann::json::parse(reply.body)["token"].get<std::string>();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0) << "nothing written";

    // The sessions table is empty, so this reply is possible only if the lookup also finds
    // sessions kept in memory.
    auto me = call(routes::me, build_request(http::verb::get, "/api/auth/me", "", bearer(token)));
    EXPECT_EQ(me.status_code(), 200u) << me.body;
    EXPECT_EQ(nlohmann::json::parse(me.body)["email"], "bob@clinic.test");

    // Signing out has to work in this state too, and must end the session where it is kept.
    EXPECT_EQ(call(routes::logout, build_request(http::verb::post, "/api/auth/logout", "", bearer(token))).status_code(), 200u);
    EXPECT_EQ(call(routes::me, build_request(http::verb::get, "/api/auth/me", "", bearer(token))).status_code(), 401u) << "signed out";
}

// The disk fills while the server runs: the session row does not fit, so
// the sign-in is kept in memory as while writes are stopped, and nothing of
// it is stored.
TEST_F(AuthRoutes, ASignInThatFindsTheDiskFullIsKeptInMemory)
{
    {
        auto guard = m_state.db->lock();
        // The present size becomes the maximum below, so the file has no room to grow by even one
        // page.
        auto const pages = test::query_integer(*guard, "PRAGMA page_count");
        // Inserting a session now also adds 400,000 hex digits (200,000 random bytes) to a display
        // name. That needs new pages, so SQLite reports the database as full in the middle of the
        // sign-in. A trigger is used because the session row alone might still fit into a page
        // already there.
        must(guard->exec_batch("PRAGMA max_page_count = " + std::to_string(pages) + ";"
            "CREATE TEMP TRIGGER fills_the_disk BEFORE INSERT ON sessions BEGIN "
            "UPDATE users SET display_name = display_name || hex(randomblob(200000)) WHERE email = 'bob@clinic.test'; END;"));
    }
    auto reply = call(routes::login, json_post("/api/auth/login", R"({"email":"bob@clinic.test","password":"bobs-password"})"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto const token = nlohmann::json::parse(reply.body)["token"].get<std::string>();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    // The sign-in succeeded for the client, yet the time of the last sign-in stays unset, as does
    // everything else it would have written.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE last_login_at IS NOT NULL"), 0) << "the whole sign-in went back";
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
    auto me = call(routes::me, build_request(http::verb::get, "/api/auth/me", "", bearer(token)));
    ASSERT_EQ(me.status_code(), 200u) << me.body;
    // The trigger had begun to lengthen this very name, so the old value shows that its update was
    // undone as well.
    EXPECT_EQ(nlohmann::json::parse(me.body)["display_name"], m_bob.display_name) << "the user row as it was";

    // With room again, a new password ends the session kept in memory too.
    {
        auto guard = m_state.db->lock();
        // The trigger has to go as well as the page limit, or later sign-ins would still lengthen
        // the name.
        must(guard->exec_batch("DROP TRIGGER fills_the_disk; PRAGMA max_page_count = 1073741823;"));
    }
    // The token of the session in memory is the only proof of identity here, so the route must
    // accept it as it accepts a stored one.
    auto changed = call(routes::change_password,
        json_post("/api/auth/change-password", R"({"old_password":"bobs-password","new_password":"bobs-new-password"})", bearer(token)));
    ASSERT_EQ(changed.status_code(), 200u) << changed.body;
    // Ending the sessions of a user must reach those in memory; deleting table rows alone would
    // leave this token working.
    EXPECT_EQ(call(routes::me, build_request(http::verb::get, "/api/auth/me", "", bearer(token))).status_code(), 401u);
}

// Session row, last_login_at and audit row commit together.
TEST_F(AuthRoutes, FailingAuditRowUndoesTheSignIn)
{
    {
        auto guard = m_state.db->lock();
        // ABORT undoes only the failing insert, so the zero counts below show that the handler
        // rolled back the rest of the sign-in.
        must(guard->exec_batch("CREATE TEMP TRIGGER audit_down BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit down'); END;"));
    }
    auto reply = call(routes::login, json_post("/api/auth/login", R"({"email":"ann@clinic.test","password":"right-password"})"));
    EXPECT_EQ(reply.status_code(), 500u);
    // Unlike a full disk, this error is not answered with a session in memory: the client gets 500
    // with the text of the trigger.
    EXPECT_EQ(reply.body, R"({"error":"database error: audit down","code":"internal"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE last_login_at IS NOT NULL"), 0);
}

TEST(ClientInfo, AddressFromPeerAndTrustedProxy)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> peer;
        std::optional<std::string> forwarded;
        std::optional<std::string> address;
    } const cases[] = {
        { "no peer, no header", std::nullopt, std::nullopt, std::nullopt },
        { "no peer: the header is not trusted", std::nullopt, "10.0.0.1", std::nullopt },
        { "remote peer", "192.168.1.20", std::nullopt, "192.168.1.20" },
        { "remote peer cannot forge an address", "192.168.1.20", "10.0.0.1", "192.168.1.20" },
        { "IPv4 peer on a dual-stack socket", "::ffff:192.168.1.20", std::nullopt, "192.168.1.20" },
        { "loopback without header", "127.0.0.1", std::nullopt, "127.0.0.1" },
        { "loopback proxy, whole list kept", "127.0.0.1", "10.0.0.1, 10.0.0.2", "10.0.0.1, 10.0.0.2" },
        { "IPv6 loopback proxy", "::1", "10.0.0.1", "10.0.0.1" },
        { "mapped loopback proxy", "::ffff:127.0.0.1", "10.0.0.1", "10.0.0.1" },
        { "loopback proxy, tab kept", "127.0.0.1", "10.0.0.1,\t10.0.0.2", "10.0.0.1,\t10.0.0.2" },
        { "loopback proxy, byte outside visible ASCII", "127.0.0.1", "10.0.0.1\x80", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = make_request(http::verb::post, "/api/auth/login");
        // Without this the request has no peer, which is a case of its own in the first two rows.
        if (c.peer)
            request.peer = asio::ip::make_address(*c.peer);
        if (c.forwarded)
            request.headers.insert("x-forwarded-for", *c.forwarded);
        EXPECT_EQ(client_address(request), c.address);
    }

    auto request = make_request(http::verb::post, "/api/auth/login");
    EXPECT_EQ(client_user_agent(request), std::nullopt);
    // These two bytes are an é in UTF-8. One such character makes the whole value count as absent;
    // it is not cut out.
    request.headers.insert("user-agent", "Agent\xC3\xA9");
    EXPECT_EQ(client_user_agent(request), std::nullopt);
    // set replaces the earlier value, where insert would add a second field and leave the bad one
    // in front. A tab inside the value is kept.
    request.headers.set("user-agent", "Agent/2\t(x)");
    EXPECT_EQ(client_user_agent(request), "Agent/2\t(x)");
}

// ---- me and logout read the header only ----

TEST_F(AuthRoutes, MeReadsTheHeaderOnly)
{
    auto token = session_for(m_ann);
    std::string expired;
    {
        auto guard = m_state.db->lock();
        // The row exists but its expiry has passed, so the lookup must compare times and not only
        // find the token.
        expired = test::Seed(*guard).session(m_ann.id, { .expires_at = "2000-01-01T00:00:00+00:00" });
    }
    // The token in the query is live, and still gets 401: this route does not use the query, as
    // the change of password does.
    struct Case {
        std::string_view name;
        std::string target;
        Headers headers;
        unsigned status;
        std::string body;
    } const cases[] = {
        { "header", "/api/auth/me", bearer(token), 200, m_ann.to_record().dump() },
        { "header with blanks", "/api/auth/me", { { "authorization", "Bearer   " + token + "  " } }, 200, m_ann.to_record().dump() },
        { "query only", "/api/auth/me?token=" + token, {}, 401, std::string(unauthenticated) },
        { "lower-case scheme", "/api/auth/me", { { "authorization", "bearer " + token } }, 401, std::string(unauthenticated) },
        { "unknown token", "/api/auth/me", bearer("nope"), 401, std::string(unauthenticated) },
        { "expired session", "/api/auth/me", bearer(expired), 401, std::string(unauthenticated) },
        { "nothing", "/api/auth/me", {}, 401, std::string(unauthenticated) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = call(routes::me, build_request(http::verb::get, c.target, {}, c.headers));
        EXPECT_EQ(reply.status_code(), c.status);
        // The reply is the bare user record, not wrapped in a `user` member as in the reply to a
        // sign-in.
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(AuthRoutes, LogoutDeletesOnlyTheHeaderSession)
{
    auto token = session_for(m_ann);
    // A second session of the same user, which must outlast the sign-out of the first.
    auto other = session_for(m_ann);

    // None of these four requests names the live session in a valid bearer header, so each is
    // answered with ok and ends nothing. The type is written out because nested braces alone do
    // not tell the compiler what they hold.
    for (auto const& [target, headers] : std::vector<std::pair<std::string, Headers>> {
             { "/api/auth/logout", {} },
             { "/api/auth/logout?token=" + token, {} },
             { "/api/auth/logout", { { "authorization", "bearer " + token } } },
             { "/api/auth/logout", bearer("unknown") },
         }) {
        SCOPED_TRACE(target);
        auto reply = call(routes::logout, build_request(http::verb::post, target, {}, headers));
        EXPECT_EQ(reply.status_code(), 200u);
        EXPECT_EQ(reply.body, ok);
        // Checked inside the loop, so the trace names the request that ended the session.
        EXPECT_TRUE(is_live(token));
    }

    // The second round finds no session and must get the same reply, so a client may safely repeat
    // a sign-out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto reply = call(routes::logout, build_request(http::verb::post, "/api/auth/logout", {}, bearer(token)));
        EXPECT_EQ(reply.status_code(), 200u);
        EXPECT_EQ(reply.body, ok);
    }
    EXPECT_FALSE(is_live(token));
    EXPECT_TRUE(is_live(other)) << "the user's other sessions stay";
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

// ---- change-password ----

TEST_F(AuthRoutes, ChangePasswordChecksInOrder)
{
    // One session serves for all rows. If a row changed the password by mistake, the session would
    // end and the rows after it would get 401 as unauthenticated.
    auto token = session_for(m_ann);
    auto too_short = R"({"error":"bad request: new password must be at least 8 characters","code":"bad_request"})";
    auto unchanged = R"({"error":"bad request: new password must differ from the old one","code":"bad_request"})";
    // Rows with two faults show which check comes first: decoding (422), the length (400), a new
    // password equal to the old one (400), and last the old password itself (401). Old `wrong`
    // with new `short` is therefore answered as too short.
    struct Case {
        std::string_view name;
        std::string body;
        unsigned status;
        std::string reply;
    } const cases[] = {
        { "seven characters", R"({"old_password":"right-password","new_password":"1234567"})", 400, too_short },
        { "seven characters in fourteen bytes", R"({"old_password":"right-password","new_password":"ééééééé"})", 400, too_short },
        { "too short wins over a wrong old password", R"({"old_password":"wrong","new_password":"short"})", 400, too_short },
        { "unchanged", R"({"old_password":"right-password","new_password":"right-password"})", 400, unchanged },
        { "unchanged wins over a wrong old password", R"({"old_password":"wrong-password","new_password":"wrong-password"})", 400, unchanged },
        { "wrong old password", R"({"old_password":"wrong-password","new_password":"new-password"})", 401, std::string(invalid_credentials) },
        { "old password not trimmed", R"({"old_password":"right-password ","new_password":"new-password"})", 401, std::string(invalid_credentials) },
        { "member twice", R"({"old_password":"right-password","old_password":"x","new_password":"new-password"})", 422, std::string(json_data_refusal) },
        { "member missing", R"({"new_password":"new-password"})", 422, std::string(json_data_refusal) },
        { "member not a string", R"({"old_password":"right-password","new_password":123456789})", 422, std::string(json_data_refusal) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = call(routes::change_password, json_post("/api/auth/change-password", c.body, bearer(token)));
        EXPECT_EQ(reply.status_code(), c.status);
        if (c.status == 422) {
            EXPECT_TRUE(reply.body.starts_with(c.reply)) << reply.body;
        } else {
            EXPECT_EQ(reply.body, c.reply);
        }
    }
    EXPECT_TRUE(is_live(token)) << "no refused change ends the session";
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);

    // An array with one element where two are needed; the message must name the record it could
    // not fill.
    auto record = call(routes::change_password, json_post("/api/auth/change-password", R"(["only one"])", bearer(token)));
    EXPECT_NE(record.body.find("struct ChangePasswordRequest"), std::string::npos) << record.body;
}

TEST_F(AuthRoutes, ChangePasswordWithoutSessionNeverReadsTheBody)
{
    // The body itself would be accepted, so the 401 can come only from the unknown token.
    auto request = json_post("/api/auth/change-password", R"({"old_password":"right-password","new_password":"new-password"})", bearer("nope"));
    // A copy of the handle, taken before the request is moved away, so that the state of the body
    // can be looked at after the call.
    auto body = request.body;
    auto reply = call(routes::change_password, std::move(request));
    EXPECT_EQ(reply.status_code(), 401u);
    EXPECT_EQ(reply.body, unauthenticated);
    // An unfinished body shows that the session was checked before any attempt to read it to its
    // end.
    EXPECT_FALSE(body->finished());
}

TEST_F(AuthRoutes, ChangePasswordEndsEverySessionOfTheUser)
{
    auto first = session_for(m_ann);
    // Neither this session nor the other user's takes part in the request; they show how far the
    // change reaches.
    auto second = session_for(m_ann);
    auto bobs = session_for(m_bob);

    // The query token is enough here: this route runs the full extractor.
    auto reply = call(routes::change_password,
        json_post("/api/auth/change-password?token=" + first, R"(["right-password","a new password"])"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    EXPECT_EQ(reply.body, ok);

    EXPECT_FALSE(is_live(first)) << "the caller's own session ends too";
    EXPECT_FALSE(is_live(second));
    EXPECT_TRUE(is_live(bobs));
    // The address is NULL because the request was built without a peer.
    EXPECT_EQ(texts("SELECT actor_user_id || '|' || action || '|' || coalesce(details, 'NULL') || '|' || coalesce(ip, 'NULL') FROM audit_log"),
        (std::vector<std::string> { m_ann.id + "|password.change|NULL|NULL" }));

    // Signs in through the real route, which shows that the new hash was stored and is the one now
    // being checked.
    auto login = [&](std::string const& password) {
        return call(routes::login, json_post("/api/auth/login", nlohmann::json { { "email", "ann@clinic.test" }, { "password", password } }.dump())).status_code();
    };
    EXPECT_EQ(login("right-password"), 401u);
    EXPECT_EQ(login("a new password"), 200u);
}

TEST_F(AuthRoutes, ChangePasswordWithUnparsableStoredHash)
{
    AuthUser broken;
    {
        auto guard = m_state.db->lock();
        // The fixture does not keep this account, so its id is looked up. The rest of the record
        // stays empty, as session_for needs the id alone.
        broken.id = test::query_texts(*guard, "SELECT id FROM users WHERE email = 'broken@clinic.test'").at(0);
    }
    auto token = session_for(broken);
    // The new password is long enough and differs from the old one, so the request gets as far as
    // the stored hash.
    auto reply = call(routes::change_password, json_post("/api/auth/change-password", R"({"old_password":"anything","new_password":"new-password"})", bearer(token)));
    // A hash that cannot be parsed counts as a wrong old password, as in a sign-in, and not as a
    // server error.
    EXPECT_EQ(reply.status_code(), 401u);
    EXPECT_EQ(reply.body, invalid_credentials);
}

TEST(AuthRouter, DeclaresTheFourRoutes)
{
    // The router knows its paths without the `/api` that stands in front of them in the request
    // targets above.
    auto router = api_auth_router();
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::post, "/auth/login")));
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::post, "/auth/logout")));
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::get, "/auth/me")));
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::post, "/auth/change-password")));
    // A known path with the wrong method has a result of its own, different from the one for a
    // route that was found.
    EXPECT_TRUE(std::holds_alternative<Router::MethodNotAllowed>(router.find(http::verb::get, "/auth/login")));
}

} // namespace
} // namespace velmora
