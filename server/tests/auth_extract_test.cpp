// Finding the caller's token (bearer header, else the `token` query
// parameter) and the extractor's replies.

#include "auth/extract.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::must;

// Builds a GET request for the tests that go through a whole request. Headers are added with
// insert, which keeps repeated names, so two values become two `authorization` fields in the given
// order. An empty query leaves out the question mark as well.
Request request_with(std::vector<std::string> const& authorization_headers, std::string const& query)
{
    auto request = make_request(http::verb::get, query.empty() ? "/api/notes" : "/api/notes?" + query);
    for (auto const& value : authorization_headers)
        request.headers.insert(http::field::authorization, value);
    return request;
}

// The choice on the raw first `authorization` value and the raw query.
TEST(TokenExtraction, HeaderThenQuery)
{
    // Nothing and an empty text mean different things in both optional fields: no header against a
    // header without text, and no token against a bearer token that is empty. An empty bearer
    // token still ends the search, while an empty query value is passed over: `token=&token=abc`
    // gives `abc`.
    struct Case {
        std::string_view name;
        std::optional<std::string> header;
        std::string query;
        std::optional<std::string> token;
    } const cases[] = {
        { "nothing", std::nullopt, "", std::nullopt },
        { "bearer header", "Bearer abc", "", "abc" },
        { "blanks and tabs around the token", "Bearer   abc \t", "", "abc" },
        { "empty bearer token still wins over the query", "Bearer ", "token=abc", "" },
        { "blank bearer token still wins over the query", "Bearer  \t ", "token=abc", "" },
        { "unknown bearer token wins over the query", "Bearer nope", "token=abc", "nope" },
        { "scheme in lower case falls back to the query", "bearer abc", "token=q", "q" },
        { "scheme in lower case and no query", "bearer abc", "", std::nullopt },
        { "basic scheme falls back", "Basic eHl6", "token=q", "q" },
        { "scheme without its blank", "Bearer", "token=q", "q" },
        { "tab instead of the blank", "Bearer\tabc", "token=q", "q" },
        { "byte outside visible ASCII", "Bearer ab\xC3\xA9", "token=q", "q" },
        { "control byte", "Bearer ab\x01", "token=q", "q" },
        { "empty header", "", "token=q", "q" },
        { "empty values are skipped", std::nullopt, "token=&token=abc", "abc" },
        { "first non-empty value wins", std::nullopt, "token=first&token=second", "first" },
        { "percent-encoded plus", std::nullopt, "token=a%2Bb", "a+b" },
        { "plus stays plus", std::nullopt, "token=a+b", "a+b" },
        { "invalid escape stays", std::nullopt, "token=%zz", "%zz" },
        { "truncated escape stays", std::nullopt, "token=ab%2", "ab%2" },
        { "hex digits in either case", std::nullopt, "token=%4a%4A", "JJ" },
        { "invalid UTF-8 becomes U+FFFD", std::nullopt, "token=a%FFb", "a\xEF\xBF\xBD" "b" },
        { "split at the first equals sign", std::nullopt, "token=a=b", "a=b" },
        { "the name is not decoded", std::nullopt, "tok%65n=abc", std::nullopt },
        { "the name is case-sensitive", std::nullopt, "Token=abc", std::nullopt },
        { "a piece without equals sign", std::nullopt, "x=1&token&y=2", std::nullopt },
        { "other parameters around it", std::nullopt, "limit=5&token=abc&offset=1", "abc" },
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The view borrows the text held by the case, which outlives the call.
        std::optional<std::string_view> header;
        if (c.header)
            header = *c.header;
        EXPECT_EQ(choose_token(header, c.query), c.token);
    }
}

// Through a request: only the first `authorization` header is looked at.
TEST(TokenExtraction, FirstHeaderOnly)
{
    // The first header has another scheme, so the search goes to the query and the bearer header
    // behind it is not tried.
    EXPECT_EQ(request_token(request_with({ "Basic eHl6", "Bearer abc" }, "token=q")), "q");
    EXPECT_EQ(request_token(request_with({ "Bearer abc", "Bearer def" }, "token=q")), "abc");
    EXPECT_EQ(request_token(request_with({}, "token=q")), "q");
}

// Unlike request_token, bearer_token gives nothing when the header is absent or has the wrong
// spelling, even with a usable token in the query.
TEST(TokenExtraction, BearerTokenNeverReadsTheQuery)
{
    EXPECT_EQ(bearer_token(request_with({}, "token=abc")), std::nullopt);
    EXPECT_EQ(bearer_token(request_with({ "bearer abc" }, "token=abc")), std::nullopt);
    EXPECT_EQ(bearer_token(request_with({ "Bearer  abc " }, "")), "abc");
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own state and
// database.
class ExtractAuthUser : public ::testing::Test {
protected:
    AppState m_state = test::make_test_state();
};

TEST_F(ExtractAuthUser, RepliesForEachWayIn)
{
    // Declared outside the block so that the tokens outlive the guard: the lock is given back
    // before the extractor runs on the same state.
    std::string live;
    std::string bad_role;
    {
        auto guard = m_state.db->lock();
        test::Seed seed(*guard);
        live = seed.session(seed.user({ .email = "ann@clinic.test" }).id);
        // This session is as live as the other one; the request fails later, when the stored role
        // is read, and so gets 500 and not 401.
        bad_role = seed.session(seed.user({ .role = "wizard" }).id);
    }
    // A row without a body checks the status alone. The row with an unknown header token and a
    // live query token shows that the extractor chooses once and does not try the query after a
    // failed lookup.
    struct Case {
        std::string_view name;
        std::vector<std::string> headers;
        std::string query;
        unsigned status;
        std::string body = {};
    } const cases[] = {
        { "header", { "Bearer " + live }, "", 200 },
        { "query", {}, "token=" + live, 200 },
        { "lower-case scheme falls back to the query", { "bearer nope" }, "token=" + live, 200 },
        { "no token", {}, "", 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { "unknown token", { "Bearer nope" }, "", 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { "unknown header token hides a live query token", { "Bearer nope" }, "token=" + live, 401 },
        { "bad stored role", { "Bearer " + bad_role }, "", 500, R"({"error":"internal: bad role: wizard","code":"internal"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = extract_auth_user(m_state, request_with(c.headers, c.query));
        // The rows expecting 200 all carry the first user's session, so one e-mail serves for
        // them.
        if (c.status == 200) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(result->email, "ann@clinic.test");
            continue;
        }
        ASSERT_FALSE(result.has_value());
        // The error is turned into a reply first, so the row checks the status and JSON a client
        // would receive.
        auto refusal = error_reply(result.error());
        EXPECT_EQ(refusal.status_code(), c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(refusal.body, c.body);
        }
    }
}

} // namespace
} // namespace velmora
