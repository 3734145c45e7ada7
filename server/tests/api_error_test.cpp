/*
 * Pins the HTTP answers that error_reply builds from ApiError values. Each table row pairs an
 * error with the exact status and body expected, and a loop turns the error into a reply and
 * compares status, body and headers. The first table holds errors answered as JSON, the second
 * those whose form is plain and whose text is the whole body. Both loops collect the kinds they
 * meet in a set, whose size shows whether the table still has a row for each expected kind. The
 * last test reads the debug text straight from the error, without a reply.
 */
#include "core/api_error.hpp"
#include "core/api_messages.hpp"
#include "http/reply.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;

namespace {

struct ErrorCase {
    ApiError error;
    unsigned status;
    std::string_view body;
};

TEST(ApiErrorTest, EveryVariantHasItsStatusCodeAndText)
{
    ErrorCase const cases[] = {
        { ApiError::Db("no such table: x"), 500, R"({"error":"database error: no such table: x","code":"internal"})" },
        { ApiError::Io("No such file or directory"), 500, R"({"error":"i/o error: No such file or directory","code":"internal"})" },
        { ApiError::Json("bad"), 500, R"({"error":"json error: bad","code":"internal"})" },
        { ApiError::Argon2("salt"), 500, R"({"error":"argon2 error: salt","code":"internal"})" },
        { ApiError::InvalidCredentials(), 401, R"({"error":"invalid credentials","code":"invalid_credentials"})" },
        { ApiError::Unauthenticated(), 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { ApiError::Forbidden("account disabled"), 403, R"({"error":"forbidden: account disabled","code":"forbidden"})" },
        { ApiError::NotFound("note abc"), 404, R"({"error":"not found: note abc","code":"not_found"})" },
        { ApiError::BadRequest(""), 400, R"({"error":"bad request: ","code":"bad_request"})" },
        { ApiError::Conflict("taken"), 409, R"({"error":"conflict: taken","code":"conflict"})" },
        { ApiError::Internal("db mutex poisoned"), 500, R"({"error":"internal: db mutex poisoned","code":"internal"})" },
        { ApiError::Unavailable("busy"), 503, R"({"error":"service unavailable: busy","code":"unavailable"})" },
        { ApiError::TooManyRequests("wait"), 429, R"({"error":"too many requests: wait","code":"too_many_requests"})" },
        { ApiError::PayloadTooLarge("big"), 413, R"({"error":"payload too large: big","code":"payload_too_large"})" },
        { ApiError::InsufficientStorage("full"), 507, R"({"error":"insufficient storage: full","code":"insufficient_storage"})" },
    };
    // A set drops duplicates, so its final size counts distinct kinds, not rows: two rows of one
    // kind among the fifteen would leave 14 and fail the check after the loop.
    std::set<ApiErrorKind> seen;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.error.variant_name()));
        auto reply = error_reply(c.error);
        EXPECT_EQ(reply.status_code(), c.status);
        EXPECT_EQ(reply.body, c.body);
        // Beast's field lookup gives an empty string for an absent header, so a missing content
        // type fails here as a plain mismatch.
        EXPECT_EQ(reply.headers[http::field::content_type], "application/json");
        // Only the content type: the layers add the rest.
        EXPECT_EQ(std::distance(reply.headers.begin(), reply.headers.end()), 1);
        seen.insert(c.error.kind());
    }
    // A new JSON variant needs both a row above and a higher number here.
    EXPECT_EQ(seen.size(), 15u) << "every variant is covered";
}

TEST(ApiErrorTest, PlainKindsAnswerTheirTextAsPlainText)
{
    struct PlainCase {
        ApiError error;
        unsigned status;
        std::string_view body;
    } const cases[] = {
        { api_message::JsonSyntax("EOF while parsing"), 400, "Failed to parse the request body as JSON: EOF while parsing" },
        { api_message::UpgradeInvalidToken(), 401, "invalid token" },
        { api_message::UpgradeMethod(), 405, "Request method must be `GET`" },
        { api_message::BodyTooLarge(), 413, "Failed to buffer the request body: length limit exceeded" },
        { api_message::ExpectedJson(), 415, "Expected request with `Content-Type: application/json`" },
        { api_message::JsonData("missing field `a`"), 422, "Failed to deserialize the JSON body into the target type: missing field `a`" },
        { api_message::UpgradeUnavailable(), 426, "WebSocket request couldn't be upgraded since no upgrade state was present" },
        { api_message::UpgradeFailed(), 500, "internal" },
        { api_message::UpgradeBusy(), 503, "too many live connections; try again later" },
    };
    std::set<ApiErrorKind> seen;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.error.variant_name()));
        // The form is checked before the reply is built, so a failure shows whether the error was
        // classed wrongly or only rendered wrongly.
        EXPECT_EQ(c.error.form(), ApiErrorForm::plain);
        auto reply = error_reply(c.error);
        EXPECT_EQ(reply.status_code(), c.status);
        EXPECT_EQ(reply.body, c.body);
        // Plain replies state a charset, while the JSON ones above carry the bare media type; both
        // are compared as whole strings.
        EXPECT_EQ(reply.headers[http::field::content_type], "text/plain; charset=utf-8");
        EXPECT_EQ(std::distance(reply.headers.begin(), reply.headers.end()), 1);
        seen.insert(c.error.kind());
    }
    // Counted apart from the fifteen JSON kinds, since each test starts with its own empty set.
    EXPECT_EQ(seen.size(), 9u) << "every plain variant is covered";
    // A chat refusal keeps its code and carries its row's text alone.
    EXPECT_EQ(api_message::ChatBodyEmpty().detail(), "body cannot be empty");
}

TEST(ApiErrorTest, DebugFormNamesTheVariantAndCarriedValue)
{
    // The carried value goes in parentheses after the variant name; a variant without one, as in
    // the next line, prints the name with no empty parentheses.
    EXPECT_EQ(ApiError::NotFound("note x").debug_string(), "NotFound(note x)");
    EXPECT_EQ(ApiError::Unauthenticated().debug_string(), "Unauthenticated");
}

} // namespace
