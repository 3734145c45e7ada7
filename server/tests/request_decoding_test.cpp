// Turning request pieces into handler arguments: the plain-text refusals
// clients see, strict JSON, query records and path parameters.

#include "http/extract.hpp"
#include "http/pipeline.hpp"
#include "core/failure_report.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A body that declares more bytes than any JSON body may have.
class HugeBody final : public BodySource {
public:
    // Ignores `limit` and refuses without producing a byte. Together with the declared length this
    // leaves the reader two grounds for refusing, and the test that uses this body does not depend
    // on which one it meets first.
    asio::awaitable<Result<std::string, BodyReadError>> read_all(std::uint64_t limit) override
    {
        co_return BodyReadError { BodyReadError::Kind::TooLarge, "length limit exceeded" };
    }
    asio::awaitable<Result<std::string, BodyReadError>> read_some() override { co_return std::string(); }
    // One byte past the maximum is the smallest length that has to be refused, and declaring it
    // costs no memory.
    std::optional<std::uint64_t> content_length() const override { return max_json_body_bytes + 1; }
    bool finished() const override { return false; }
};

// Lets a plain test call the coroutine read_json_body: it runs it to its end on a private
// io_context, then hands back either the parsed value or the refusal turned into a Reply by
// error_reply. The tests can therefore check status, headers and text instead of an internal error
// value.
Result<nlohmann::json, Reply> decode(Request& request, std::uint64_t body_limit = max_json_body_bytes)
{
    asio::io_context io;
    // Empty until the coroutine has finished. The dereferences below are valid only because
    // io.run() comes first and an exception leaves this function before they are reached.
    std::optional<Result<nlohmann::json>> result;
    // The coroutine uses its captures through this lambda object, so the lambda has to stay a
    // named local that lives until io.run() returns; a temporary would be gone by the first
    // resumption.
    auto run = [&]() -> asio::awaitable<void> { result.emplace(co_await read_json_body(request, body_limit)); };
    // Rethrowing inside the completion handler carries an exception out of io.run() and into the
    // test. With asio::detached it would be dropped and `result` would be read while still empty.
    asio::co_spawn(io, run(), [](std::exception_ptr failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
    io.run();
    // The refusal as the client gets it.
    if (!*result)
        return error_reply(result->error());
    // The first star opens the optional, the second the Result inside it.
    return std::move(**result);
}

TEST(JsonBodyTest, RefusesWhatDoesNotDecodeInPlainText)
{
    // nested(2, '[', ']') gives "[[]]"; `inner` goes in the middle, so its own depth adds to
    // `depth`.
    auto nested = [](std::size_t depth, char open, char close, std::string_view inner = "") {
        return std::string(depth, open) + std::string(inner) + std::string(depth, close);
    };
    // nested_objects(2) gives {"a":{"a":1}}. The innermost value is a number, so the depth is
    // exactly the count of braces opened.
    auto nested_objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t level = 0; level < depth; ++level)
            text += R"({"a":)";
        return text + "1" + std::string(depth, '}');
    };
    // Shared by arrays, objects and mixtures of both, since one limit counts both kinds: 256
    // arrays around 257 objects make 513 levels and are refused. A million unclosed brackets must
    // give this message too, not the one for unfinished input.
    std::string const too_deep = "Failed to parse the request body as JSON: nesting deeper than 512 levels";
    // For an accepted case only success is checked, not the parsed value. For a refused one the
    // text need only start with `text_prefix`, which leaves the parser free to add its own detail
    // after it.
    struct Case {
        std::string name;
        std::optional<std::string> content_type;
        std::string body;
        unsigned status; // 0: accepted
        std::string text_prefix = "";
        // The two small-record cases meet this limit to the byte. The brackets and quotes of
        // ["..."] take 4 bytes, so a filler of limit - 4 makes a body of exactly the limit, and
        // limit - 3 makes one that is a single byte too long.
        std::uint64_t body_limit = max_json_body_bytes;
    } const cases[] = {
        { "plain json", "application/json", R"({"a":1})", 0 },
        { "json with charset", "application/json; charset=utf-8", R"([1,2])", 0 },
        { "vendor json", "application/vnd.velmora+json", R"({})", 0 },
        { "no content type", std::nullopt, R"({})", 415, "Expected request with `Content-Type: application/json`" },
        { "text content type", "text/plain", R"({})", 415, "Expected request with `Content-Type: application/json`" },
        { "broken json", "application/json", R"({"a":)", 400, "Failed to parse the request body as JSON: " },
        { "trailing text", "application/json", R"({} x)", 400, "Failed to parse the request body as JSON: " },
        { "empty body", "application/json", "", 400, "Failed to parse the request body as JSON: " },
        { "duplicate key", "application/json", R"({"email":"a","email":"b"})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `email`" },
        { "nested duplicate", "application/json", R"({"a":{"b":1,"b":2}})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `b`" },
        { "same key in sibling objects", "application/json", R"([{"b":1},{"b":2}])", 0 },
        { "arrays 512 deep", "application/json", nested(512, '[', ']'), 0 },
        { "arrays 513 deep", "application/json", nested(513, '[', ']'), 400, too_deep },
        { "objects 512 deep", "application/json", nested_objects(512), 0 },
        { "objects 513 deep", "application/json", nested_objects(513), 400, too_deep },
        { "mixed 513 deep", "application/json", nested(256, '[', ']', nested_objects(257)), 400, too_deep },
        { "unclosed arrays far past the limit", "application/json", std::string(1'000'000, '['), 400, too_deep },
        { "small record at its limit", "application/json", "[\"" + std::string(max_small_record_body_bytes - 4, 'x') + "\"]", 0, "", max_small_record_body_bytes },
        { "small record over its limit", "application/json", "[\"" + std::string(max_small_record_body_bytes - 3, 'x') + "\"]", 413,
            "Failed to buffer the request body: length limit exceeded", max_small_record_body_bytes },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = make_request(http::verb::post, "/x", c.body);
        // A case without a type leaves the header alone instead of setting an empty one, which
        // would be a different request.
        if (c.content_type)
            request.headers.set(http::field::content_type, *c.content_type);
        auto result = decode(request, c.body_limit);
        if (c.status == 0) {
            EXPECT_TRUE(result.has_value());
            // An accepted result holds no error, so the checks below must not be reached.
            continue;
        }
        // Ends the whole test if a body is wrongly accepted, because the next lines read error().
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().status_code(), c.status);
        EXPECT_EQ(result.error().headers[http::field::content_type], "text/plain; charset=utf-8");
        // Only the first 200 bytes are printed on failure, which keeps the log readable whatever
        // the reply holds.
        EXPECT_TRUE(result.error().body.starts_with(c.text_prefix)) << result.error().body.substr(0, 200);
    }

    auto request = make_request(http::verb::post, "/x");
    request.headers.set(http::field::content_type, "application/json");
    // Replaces the body made by make_request, so the refusal comes from what this source reports
    // and not from real bytes.
    request.body = std::make_shared<HugeBody>();
    auto result = decode(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status_code(), 413u);
    EXPECT_EQ(result.error().body, "Failed to buffer the request body: length limit exceeded");
}

// Only `email` is read, yet `password` matters: it is the second name of the record, so an array
// must have two elements and ["a@b"] is refused. An unknown key such as `extra` is passed over.
TEST(RecordReaderTest, ReadsObjectAndArrayFormsAndNamesTheRecord)
{
    struct Case {
        std::string json;
        std::optional<std::string> email; // nullopt: refused
        std::string error_has = "";
    } const cases[] = {
        { R"({"email":"a@b","password":"p","extra":5})", "a@b" },
        { R"(["a@b","p"])", "a@b" },
        { R"({"password":"p"})", std::nullopt, "missing field `email`" },
        { R"({"email":5,"password":"p"})", std::nullopt, "expected a string" },
        { R"(["a@b"])", std::nullopt, "expected struct LoginRequest with 2 elements" },
        { R"("text")", std::nullopt, "expected struct LoginRequest" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        // Throws on malformed text, so each case has to be valid JSON; what is under test is the
        // shape of the value.
        auto value = nlohmann::json::parse(c.json);
        // The order of the names is the order of the elements in the array form: ["a@b","p"] puts
        // "a@b" under `email`.
        auto reader = RecordReader::create(value, "LoginRequest", { "email", "password" });
        // A wrong shape is refused by create(), a missing or mistyped field by required_string().
        // Both are folded into one result so that the table need not say which step refused.
        Result<std::string, DecodeError> email = reader.has_value() ? reader->required_string("email") : Result<std::string, DecodeError>(reader.error());
        if (c.email) {
            ASSERT_TRUE(email.has_value()) << email.error().detail;
            EXPECT_EQ(*email, *c.email);
        } else {
            ASSERT_FALSE(email.has_value());
            EXPECT_NE(email.error().detail.find(c.error_has), std::string::npos) << email.error().detail;
        }
    }
}

TEST(QueryTest, FormDecodingAndStrictRecords)
{
    // The blank comes from the bare plus, the plus from %2B: decoded output is not decoded again.
    // %zz and the cut-off %4 are no valid escapes and stay as written.
    EXPECT_EQ(percent_decode("a+b%2Bc%zz%4", PlusSign::IsBlank), "a b+c%zz%4");
    EXPECT_EQ(percent_decode("a+b%2bc", PlusSign::StaysPlus), "a+b+c");
    // A lone FF byte is not UTF-8, so it becomes U+FFFD, whose three bytes are EF BF BD.
    EXPECT_EQ(percent_decode("%FF", PlusSign::IsBlank), "\xEF\xBF\xBD");

    // Three outcomes are told apart: a number, an absent parameter (nullopt, not refused) and a
    // refusal. %2B2 decodes to "+2" and is read as 2, while a bare + leaves " 2", which is
    // refused. The twenty-digit number is beyond a 64-bit integer. Empty pairs and the undeclared
    // `sort` are skipped.
    struct Case {
        std::string query;
        std::optional<std::int64_t> limit;
        bool refused = false;
    } const cases[] = {
        { "", std::nullopt },
        { "limit=5&sort=title", 5 },
        { "limit=-3", -3 },
        { "limit=%2B2", 2 },
        { "limit=+2", std::nullopt, true }, // '+' is a blank in a form query
        { "limit=", std::nullopt, true },
        { "limit=1&limit=2", std::nullopt, true },
        { "limit=99999999999999999999", std::nullopt, true },
        { "limit=1x", std::nullopt, true },
        { "&&limit=7&", 7 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto request = make_request(http::verb::get, "/x?" + c.query);
        auto reader = read_query(request, { "limit", "offset" });
        // Refusals from reading the query and from converting the number are merged here; the
        // detail text is a filler, as only the fact of a refusal is compared.
        Result<std::optional<std::int64_t>, DecodeError> limit = reader.has_value() ? reader->integer("limit") : Result<std::optional<std::int64_t>, DecodeError>(DecodeError { "refused" });
        EXPECT_EQ(!limit.has_value(), c.refused);
        if (limit.has_value())
            EXPECT_EQ(*limit, c.limit);
    }
    auto request = make_request(http::verb::get, "/x?limit=1&limit=2");
    auto refused = read_query(request, { "limit" });
    ASSERT_FALSE(refused.has_value());
    auto refusal = error_reply(refused.error());
    EXPECT_EQ(refusal.status_code(), 400u);
    // The wording matches that of a duplicate JSON key, but the status is 400 here and 422 there.
    EXPECT_EQ(refusal.body, "Failed to deserialize query string: duplicate field `limit`");
}

TEST(PathParamTest, NumbersAndTextOrThePlainInvalidUrlReply)
{
    auto request = make_request(http::verb::get, "/notebooks/x");
    // Set by hand, still percent-encoded, so the decoding checked below is done by the parameter
    // functions and not by the router.
    request.params = { { "id", "12" }, { "name", "a%20b" }, { "bad", "x%FF" }, { "word", "abc" } };
    EXPECT_EQ(*int_path_param(request, "id"), 12);
    EXPECT_EQ(*text_path_param(request, "name"), "a b");
    auto not_a_number = int_path_param(request, "word");
    ASSERT_FALSE(not_a_number.has_value());
    auto refusal = error_reply(not_a_number.error());
    EXPECT_EQ(refusal.status_code(), 400u);
    EXPECT_TRUE(refusal.body.starts_with("Invalid URL: ")) << refusal.body;
    // Unlike percent_decode above, which puts U+FFFD in place of a bad byte, a path parameter
    // holding one is refused.
    EXPECT_FALSE(text_path_param(request, "bad").has_value());
}

// The key must be exactly `token`: `tokens` keeps its value, and a `token` with no equals sign has
// none to hide. An empty value is still replaced, as is every repeat, and the other parameters
// keep their place and text.
TEST(LogRedactionTest, TokenValuesNeverReachTheLog)
{
    struct Case {
        std::string_view target;
        std::string_view logged;
    } const cases[] = {
        { "/api/realtime?token=abc", "/api/realtime?token=<redacted>" },
        { "/api/attachments/1?x=1&token=abc&y=2", "/api/attachments/1?x=1&token=<redacted>&y=2" },
        { "/api/x?token", "/api/x?token" },
        { "/api/x?tokens=1&token=&token=z", "/api/x?tokens=1&token=<redacted>&token=<redacted>" },
        { "/health", "/health" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(redact_target_for_log(c.target), c.logged);
}

// No causes means no "Caused by" section at all. A single cause is only indented; from two on they
// are numbered from 0, in the order given.
TEST(FailureReportTest, CausesAreIndentedOrNumbered)
{
    EXPECT_EQ(render_failure_report({ "Address already in use", {} }), "Error: Address already in use\n");
    EXPECT_EQ(render_failure_report({ "opening server.db", { "database error: file is not a database" } }),
        "Error: opening server.db\n\nCaused by:\n    database error: file is not a database\n");
    EXPECT_EQ(render_failure_report({ "outer", { "middle", "inner" } }), "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n");
}

} // namespace
