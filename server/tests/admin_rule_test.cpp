// The administrator rule on every admin route: who gets 401, 403 or through,
// and in which order the HTTP layer's own refusals come.

#include "core/api_messages.hpp"
#include "test_support/admin_clinic.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace velmora {
namespace {

using test::AdminClinic;
using test::forbidden_admin_body;
using test::unauthenticated_body;

// Sends requests to the admin routes as callers of different standing and checks which refusal
// wins. The fixture makes one token for each Caller, stored under the enum's value, so the tests
// loop over callers or name one in a table row. Together the tables fix the order: path and method
// first, then the session (401), the parsing of query and body (400, 415, 422), the role (403) and
// last the route's own work. The closing test needs no clinic and checks the table of message
// texts.
enum Caller { NoToken, UnknownToken, Doctor, Nurse, Intake, Admin, caller_count };

class AdminRuleTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so accounts and audit rows of one test are
    // not seen by the next.
    void SetUp() override
    {
        admin = clinic.add_user({ .role = Role::Admin });
        target = clinic.add_user({ .role = Role::Doctor });
        // The order must follow Caller, as the tests index this array with it. The signed-in
        // doctor is another account than target, so deactivating target does not end that caller's
        // session.
        tokens = { "", "no-such-session", clinic.sign_in(clinic.add_user({ .role = Role::Doctor })),
            clinic.sign_in(clinic.add_user({ .role = Role::Nurse })), clinic.sign_in(clinic.add_user({ .role = Role::Intake })),
            clinic.sign_in(admin) };
    }

    AdminClinic clinic;
    // The account that the tables change and deactivate; it is never signed in.
    AuthUser admin, target;
    std::array<std::string, caller_count> tokens;
};

TEST_F(AdminRuleTest, EveryRouteByCaller)
{
    struct Case {
        http::verb method;
        std::string target;
        std::optional<std::string> body;
        unsigned admin_status;
    };
    // The administrator's 404 for an unknown job means the rule let the request through to the
    // lookup; the other signed-in roles get 403 for the same path and learn nothing about the job.
    Case const cases[] = {
        { http::verb::get, "/api/admin/users", std::nullopt, 200 },
        { http::verb::post, "/api/admin/users", R"({"email":"new@clinic.test","display_name":"New","role":"nurse","password":"long enough"})", 200 },
        { http::verb::patch, "/api/admin/users/" + target.id, R"({"display_name":"Renamed"})", 200 },
        { http::verb::delete_, "/api/admin/users/" + target.id, std::nullopt, 200 },
        { http::verb::get, "/api/admin/audit?limit=5&action=user.create", std::nullopt, 200 },
        { http::verb::get, "/api/admin/import-enex/jobs/no-such-job", std::nullopt, 404 },
    };
    for (auto const& c : cases) {
        // Admin is the last caller, so the refused ones try each route before the administrator's
        // request changes anything.
        for (int caller = NoToken; caller < caller_count; ++caller) {
            SCOPED_TRACE(c.target + " as caller " + std::to_string(caller));
            auto reply = clinic.call(c.method, c.target, tokens[caller], c.body);
            if (caller == NoToken || caller == UnknownToken) {
                EXPECT_EQ(reply.status_code(), 401u);
                // A missing and an unknown token get the same body, so the reply does not tell
                // them apart.
                EXPECT_EQ(reply.body, unauthenticated_body);
            } else if (caller == Admin) {
                EXPECT_EQ(reply.status_code(), c.admin_status) << reply.body;
            } else {
                EXPECT_EQ(reply.status_code(), 403u);
                EXPECT_EQ(reply.body, forbidden_admin_body);
            }
        }
    }
    // The refused callers wrote nothing: one account created, one row each for the admin's three changes.
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM audit_log"), 3);
}

TEST_F(AdminRuleTest, HttpLayerRefusalsComeBeforeTheRuleAndAfterTheSession)
{
    struct Case {
        char const* name;
        http::verb method;
        std::string target;
        std::optional<std::string> body;
        Caller caller;
        unsigned status;
        bool plain_text; // the HTTP layer's refusal, no ErrorBody
    };
    // The signed-in callers here all lack the admin role, so a rule that ran first would answer
    // 403 to each; 400, 415 or 422 shows that parsing comes earlier. The well-formed body has a
    // bad role and a one-byte password yet gets 403, so the checks on the values come after the
    // rule. With no token, 401 wins over a bad query and a bad body.
    Case const cases[] = {
        { "malformed JSON", http::verb::post, "/api/admin/users", "{", Doctor, 400, true },
        { "missing member", http::verb::post, "/api/admin/users", R"({"email":"x@y.z"})", Nurse, 422, true },
        { "member of the wrong type", http::verb::patch, "/api/admin/users/x", R"({"active":"no"})", Intake, 422, true },
        { "no JSON content type", http::verb::post, "/api/admin/users", std::nullopt, Doctor, 415, true },
        { "non-integer limit", http::verb::get, "/api/admin/audit?limit=abc", std::nullopt, Doctor, 400, true },
        { "empty limit", http::verb::get, "/api/admin/audit?limit=", std::nullopt, Nurse, 400, true },
        { "limit given twice", http::verb::get, "/api/admin/audit?limit=1&limit=2", std::nullopt, Doctor, 400, true },
        { "well-formed body", http::verb::post, "/api/admin/users", R"({"email":"x","display_name":"x","role":"x","password":"x"})", Doctor, 403, false },
        { "no session before a bad query", http::verb::get, "/api/admin/audit?limit=abc", std::nullopt, NoToken, 401, false },
        { "no session before a bad body", http::verb::post, "/api/admin/users", "{", NoToken, 401, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = clinic.call(c.method, c.target, tokens[c.caller], c.body);
        EXPECT_EQ(reply.status_code(), c.status) << reply.body;
        if (c.plain_text)
            EXPECT_EQ(reply.headers[http::field::content_type], "text/plain; charset=utf-8");
    }
}

TEST_F(AdminRuleTest, MethodsPathsAndTokenSources)
{
    struct Case {
        http::verb method;
        std::string target;
        unsigned status;
    };
    // The first four rows carry no token and still get 405 or 404 instead of 401: routing is
    // settled before the session is looked at.
    Case const cases[] = {
        { http::verb::get, "/api/admin/bootstrap", 405 },
        { http::verb::get, "/api/admin/users/" + target.id, 405 },
        { http::verb::put, "/api/admin/users", 405 },
        { http::verb::get, "/api/admin/nothing-here", 404 },
        // The query's token is a session too.
        { http::verb::get, "/api/admin/users?token=" + tokens[Admin], 200 },
        { http::verb::get, "/api/admin/audit?token=" + tokens[Nurse], 403 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        auto reply = clinic.call(c.method, c.target);
        EXPECT_EQ(reply.status_code(), c.status);
        if (c.status == 404)
            EXPECT_EQ(reply.body, "");
    }
}

TEST_F(AdminRuleTest, BootstrapIgnoresTheCallersSession)
{
    // A doctor's, a garbage and no token: the closed bootstrap answers each alike.
    for (auto caller : { NoToken, UnknownToken, Doctor }) {
        // The body must be valid, as a faulty one would get 400 before the count of accounts is
        // reached. The fixture's accounts are what closes the route.
        auto reply = clinic.call(http::verb::post, "/api/admin/bootstrap", tokens[caller],
            R"({"email":"a@b.c","display_name":"A","password":"long enough"})");
        EXPECT_EQ(reply.status_code(), 409u);
    }
}

TEST(ApiMessages, EveryRowHasAKnownKindAndAUniqueText)
{
    // insert reports false in second for a value already there, so a repeated name or text fails
    // at its own row.
    std::set<std::string_view> names, texts;
    for (auto const& row : api_message::rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(texts.insert(row.text).second) << row.text;
        // Turns each row's kind into its HTTP status, which must be an error between 400 and 599.
        auto status = static_cast<unsigned>(ApiError(row.kind).status());
        EXPECT_TRUE(status >= 400 && status < 600) << row.name;
    }
    // The arguments go into the text as given: the blank inside "x y" and the one before "admin"
    // both survive.
    EXPECT_EQ(api_message::UserNotFound("x y").message(), "not found: user x y");
    EXPECT_EQ(api_message::InvalidRoleListed(" admin").message(), "bad request: invalid role ' admin' (must be admin/doctor/nurse/intake)");
}

} // namespace
} // namespace velmora
