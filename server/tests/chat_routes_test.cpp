// The realtime routes called without a socket: the upgrade's refusals in
// order, the chat history's query and order, and read marks with the
// chat.read notices they send.

#include "realtime/realtime_routes.hpp"
#include "realtime/messages.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "test_support/run_handler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;
using test::must;
using test::run_handler;
using test::realtime::FakeQueue;
using test::realtime::Journal;

using Headers = std::vector<std::pair<http::field, std::string>>;

// A set of headers that passes the upgrade's header tests; refusal cases take one away or change
// it. The list in Connection and the capitals in both values mean that the accepted upgrade also
// shows that the token is found within a list and that case is ignored.
Headers upgrade_headers()
{
    return {
        { http::field::connection, "keep-alive, Upgrade" },
        { http::field::upgrade, "WebSocket" },
        { http::field::sec_websocket_version, "13" },
        { http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==" },
    };
}

// Works on its own copy, so one base set can serve many cases. Every header with this field name
// goes, not just the first.
Headers without(Headers headers, http::field field)
{
    std::erase_if(headers, [field](auto const& header) { return header.first == field; });
    return headers;
}

// Removes the field before adding it, so the request carries one value rather than the old and the
// new side by side. A field that was not there is simply added.
Headers with(Headers headers, http::field field, std::string value)
{
    headers = without(std::move(headers), field);
    headers.emplace_back(field, std::move(value));
    return headers;
}

// GoogleTest builds a new fixture for each test, so messages, sessions, connections and the
// renamed table of one test do not reach the next. Ann (u-a) is the caller throughout; the other
// users act as senders and listeners.
class ChatRoutesTest : public ::testing::Test {
protected:
    // One lock covers the whole set-up and is released when it returns, before the tests' helpers
    // and the handlers need the database. The users are added before the session that names one of
    // them.
    void SetUp() override
    {
        auto guard = state.db->lock();
        for (auto const& user : { test::realtime::ChatUser { "u-a", "Ann" }, { "u-b", "Bob" }, { "u-c", "Cy" } })
            test::realtime::add_user(*guard, user);
        token = test::Seed(*guard).session("u-a");
    }

    // Runs one handler to its end and returns its reply. The handler takes the request by
    // reference, so the request is a local that lives until run_handler has returned. No router is
    // involved: the method and target are only what the handler reads from the request.
    Reply call(asio::awaitable<Result<Reply>> (*handler)(AppState const&, Request&), http::verb method, std::string target,
        Headers const& headers = {}, std::string body = {})
    {
        auto request = make_request(method, std::move(target), std::move(body));
        for (auto const& [field, value] : headers)
            request.headers.insert(field, value);
        return run_handler(handler, state, request);
    }

    Headers bearer() const { return { { http::field::authorization, "Bearer " + token } }; }

    // Sends the body unchanged, with a valid session and content type, so the reply depends on the
    // body alone.
    Reply mark_read(std::string body)
    {
        auto headers = bearer();
        headers.emplace_back(http::field::content_type, "application/json");
        return call(mark_chat_read, http::verb::post, "/chat/read", headers, std::move(body));
    }

    // Inserts the row directly rather than through a connection, which lets a test choose the id
    // and the time. No recipient means a message to all staff.
    void text(std::string const& id, std::string const& from, std::optional<std::string> to, std::string const& sent_at)
    {
        // The lock is a temporary that lasts until the end of the whole expression: the insert
        // runs under it, and the next call can lock again.
        must(insert_chat_text(*state.db->lock(), ChatTextRow { id, from, std::move(to), "body of " + id, sent_at }));
    }

    // All queues get the same journal, so deliveries to different users end up in one list and
    // their order across users can be checked. Calling it twice for one user gives that user two
    // connections.
    std::shared_ptr<FakeQueue> connect(std::string const& user)
    {
        auto queue = std::make_shared<FakeQueue>(user, &journal);
        state.hub->register_connection(user, user, "key", queue);
        return queue;
    }

    AppState state = test::make_test_state();
    std::string token;
    Journal journal;
};

// The order shows in requests with more than one fault. The HEAD request has no upgrade headers
// and still gets 405; the header cases carry no token and still get 400, not 401; and of two
// tokens with the first one empty, the duplicate is reported rather than the missing token.
TEST_F(ChatRoutesTest, UpgradeRefusalsComeInOrderWithTheirTexts)
{
    // The lambda is called at once so that its lock ends with it, before the handlers run. The row
    // is stored under session_key of the token, while the case sends the token itself, so the
    // lookup finds a session and must refuse it for its expiry time.
    auto expired = [&] {
        auto guard = state.db->lock();
        auto expired_token = new_session_token();
        must(insert_session(*guard, session_key(expired_token), "u-a", "2000-01-01T00:00:00+00:00", std::nullopt, std::nullopt));
        return expired_token;
    }();
    struct Case {
        char const* name;
        http::verb method;
        std::string target;
        Headers headers;
        unsigned status;
        std::string body;
        // Major version times ten plus minor, as Beast counts it: 11 is HTTP/1.1 and 10 is
        // HTTP/1.0.
        unsigned version = 11;
    };
    auto const ok = upgrade_headers();
    // A valid token, so the HTTP/1.0 case has nothing wrong but its version.
    std::string const query = "/realtime?token=" + token;
    // Some values are near misses. "upgraded" contains "upgrade" but is not that token, so a plain
    // substring search would wrongly accept it. %20 decodes to a space before a valid token, which
    // must then count as unknown.
    Case const cases[] = {
        { "HEAD is not GET, checked first", http::verb::head, "/realtime", {}, 405, "Request method must be `GET`" },
        { "no Connection", http::verb::get, "/realtime", without(ok, http::field::connection), 400, "Connection header did not include 'upgrade'" },
        { "Connection without the upgrade token", http::verb::get, "/realtime", with(ok, http::field::connection, "keep-alive, upgraded"), 400, "Connection header did not include 'upgrade'" },
        { "Upgrade not websocket", http::verb::get, "/realtime", with(ok, http::field::upgrade, "h2c"), 400, "`Upgrade` header did not include 'websocket'" },
        { "no version", http::verb::get, "/realtime", without(ok, http::field::sec_websocket_version), 400, "`Sec-WebSocket-Version` header did not include '13'" },
        { "version 8", http::verb::get, "/realtime", with(ok, http::field::sec_websocket_version, "8"), 400, "`Sec-WebSocket-Version` header did not include '13'" },
        { "no key", http::verb::get, "/realtime", without(ok, http::field::sec_websocket_key), 400, "`Sec-WebSocket-Key` header missing" },
        { "HTTP/1.0 cannot switch", http::verb::get, query, ok, 426, "WebSocket request couldn't be upgraded since no upgrade state was present", 10 },
        { "token twice, before any token test", http::verb::get, "/realtime?token=&token=" + token, ok, 400, "Failed to deserialize query string: duplicate field `token`" },
        { "no token", http::verb::get, "/realtime?other=1", ok, 401, "token required" },
        { "empty token", http::verb::get, "/realtime?token=", ok, 401, "token required" },
        { "a bearer header is not read here", http::verb::get, "/realtime", with(ok, http::field::authorization, "Bearer " + token), 401, "token required" },
        { "unknown token", http::verb::get, "/realtime?token=nope", ok, 401, "invalid token" },
        { "expired session", http::verb::get, "/realtime?token=" + expired, ok, 401, "invalid token" },
        { "the token is not trimmed", http::verb::get, "/realtime?token=%20" + token, ok, 401, "invalid token" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Built here rather than through call(), which has no way to set the version.
        auto request = make_request(c.method, c.target);
        request.version = c.version;
        for (auto const& [field, value] : c.headers)
            request.headers.insert(field, value);
        auto reply = run_handler(realtime_upgrade, state, request);
        EXPECT_EQ(reply.status_code(), c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.headers[http::field::content_type], "text/plain; charset=utf-8");
        // A refusal must not carry a takeover, or the connection would be handed over although the
        // client was told no.
        EXPECT_FALSE(reply.takeover);
    }
}

// Only the presence of the takeover is checked; it is not run, since there is no socket here to
// give it.
TEST_F(ChatRoutesTest, AValidUpgradeHandsTheConnectionOver)
{
    auto reply = call(realtime_upgrade, http::verb::get, "/realtime?token=" + token, upgrade_headers());
    EXPECT_EQ(reply.status_code(), 101u);
    EXPECT_TRUE(reply.takeover);
}

TEST_F(ChatRoutesTest, AFailingSessionLookupAnswersInternal)
{
    {
        // Renaming the table makes the lookup itself fail, which must answer 500 and not the 401
        // of an unknown token. The block releases the lock before the handler runs.
        auto guard = state.db->lock();
        must(guard->execute("ALTER TABLE sessions RENAME TO sessions_elsewhere"));
    }
    auto reply = call(realtime_upgrade, http::verb::get, "/realtime?token=" + token, upgrade_headers());
    EXPECT_EQ(reply.status_code(), 500u);
    EXPECT_EQ(reply.body, "internal");
}

TEST_F(ChatRoutesTest, HistoryHoldsTheLimitAndAnswersOldestFirst)
{
    // 600 all-staff messages, one per second, and one pair message.
    for (int i = 0; i < 600; ++i)
        text(fmt::format("all-{:03}", i), "u-b", std::nullopt, sent_at_text(std::chrono::system_clock::now() - std::chrono::seconds(600 - i)));
    // Inserted last and so the newest of all, yet the cases without "with" end at all-599: a pair
    // message stays out of the all-staff history.
    text("pair", "u-b", "u-a", sent_at_text(std::chrono::system_clock::now()));

    struct Case {
        std::string query;
        unsigned status;
        std::size_t count = 0;
        std::string first_id;
    };
    // The limit picks the newest messages, which are then answered oldest first: of all-000 to
    // all-599, the default of 100 starts at all-500. Values outside 1 to 500 are moved to the
    // nearer end, so -5 gives one message and 10000 gives 500, from all-100. %2B3 decodes to +3
    // and is accepted, an unknown key is ignored, and 9223372036854775808 is one more than a
    // signed 64-bit integer holds.
    Case const cases[] = {
        { "", 200, 100, "all-500" },
        { "?limit=0", 200, 1, "all-599" },
        { "?limit=-5", 200, 1, "all-599" },
        { "?limit=10000", 200, 500, "all-100" },
        { "?limit=%2B3", 200, 3, "all-597" },
        { "?limit=3&sort=title", 200, 3, "all-597" },
        { "?with=u-b&limit=2", 200, 2, "all-599" },
        { "?limit=abc", 400 },
        { "?limit=", 400 },
        { "?limit=1&limit=2", 400 },
        { "?limit=9223372036854775808", 400 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto reply = call(chat_history, http::verb::get, "/chat/history" + c.query, bearer());
        ASSERT_EQ(reply.status_code(), c.status) << reply.body;
        // Only the start of the text is fixed here, as the rest differs with the fault. The body
        // is not JSON, so the checks below must be skipped.
        if (c.status != 200) {
            EXPECT_TRUE(reply.body.starts_with("Failed to deserialize query string: ")) << reply.body;
            continue;
        }
        auto messages = json::parse(reply.body);
        ASSERT_EQ(messages.size(), c.count);
        EXPECT_EQ(messages[0]["id"], c.first_id);
        for (std::size_t i = 1; i < messages.size(); ++i)
            EXPECT_LT(messages[i - 1]["sent_at"].get<std::string>(), messages[i]["sent_at"].get<std::string>());
    }
    // The pair thread ends with the pair message.
    auto pair = json::parse(call(chat_history, http::verb::get, "/chat/history?with=u-b&limit=2", bearer()).body);
    // With "with=u-b" the thread also holds all-staff messages u-b sent, so the two newest are
    // all-599 and then the pair message.
    EXPECT_EQ(pair[1]["id"], "pair");
}

TEST_F(ChatRoutesTest, HistoryNeedsASessionAndStartsThePurge)
{
    // One message on each side of the age limit: 49 hours old must go, one hour old must stay.
    text("old", "u-b", std::nullopt, test::realtime::sent_at_ago(std::chrono::hours(49)));
    text("new", "u-b", std::nullopt, test::realtime::sent_at_ago(std::chrono::hours(1)));

    // The limit is bad as well, so 401 rather than 400 shows that the session is checked before
    // the query.
    EXPECT_EQ(call(chat_history, http::verb::get, "/chat/history?limit=abc").status_code(), 401u);

    // The read starts the purge and does not wait for it; the purge has
    // ended once the handler's context has no work left.
    ASSERT_EQ(call(chat_history, http::verb::get, "/chat/history", bearer()).status_code(), 200u);
    {
        // Counts the rows in the table itself, which shows that the old message was deleted and
        // not merely left out of the answer.
        auto guard = state.db->lock();
        EXPECT_EQ(test::query_integer(*guard, "SELECT count(*) FROM chat_messages"), 1);
    }
    auto reply = call(chat_history, http::verb::get, "/chat/history", bearer());
    ASSERT_EQ(reply.status_code(), 200u);
    auto messages = json::parse(reply.body);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["id"], "new");
}

// u-c wrote first, but u-b is told first because the ids are in byte order, and u-c is told once
// despite two messages. Ann wrote message 4 herself, yet she is not told as a sender: her notices
// come last, one for each of her two connections.
TEST_F(ChatRoutesTest, ReadMarksTellTheSendersInByteOrderThenTheCaller)
{
    text("1", "u-c", std::nullopt, "2025-01-02T03:04:01+00:00");
    text("2", "u-b", std::nullopt, "2025-01-02T03:04:02+00:00");
    text("3", "u-c", std::nullopt, "2025-01-02T03:04:03+00:00");
    text("4", "u-a", std::nullopt, "2025-01-02T03:04:04+00:00");
    auto ann = connect("u-a");
    auto ann_2 = connect("u-a");
    auto bob = connect("u-b");
    auto cy = connect("u-c");

    auto reply = mark_read(R"({"up_to_message_id":"4"})");
    EXPECT_EQ(reply.status_code(), 200u);
    EXPECT_EQ(reply.body, R"({"ok":true})");

    // The notice carries the time of the message named in the request, not the time of the call,
    // and no thread partner, since this is the all-staff thread.
    auto const notice = chat_read_message("u-a", std::nullopt, "2025-01-02T03:04:04+00:00");
    using Delivery = std::pair<std::string, std::string>;
    // Comparing the whole list also proves that nobody was told twice or in addition.
    EXPECT_EQ(journal.deliveries, (std::vector<Delivery> { { "u-b", notice }, { "u-c", notice }, { "u-a", notice }, { "u-a", notice } }));
}

TEST_F(ChatRoutesTest, ReadMarksWithNothingToMarkOrAnUnknownMessage)
{
    text("1", "u-b", "u-a", "2025-01-02T03:04:01+00:00");
    auto ann = connect("u-a");
    auto bob = connect("u-b");

    EXPECT_EQ(mark_read(R"({"thread_with":"u-b","up_to_message_id":"1"})").status_code(), 200u);
    // The first call marked the message; its deliveries are dropped so that the next check sees
    // the repeated call alone.
    journal.deliveries.clear();

    // Everything is read already: only the caller's connections hear of it.
    EXPECT_EQ(mark_read(R"(["u-b","1"])").body, R"({"ok":true})");
    // The array body gives the fields by position, thread_with and then up_to_message_id, and
    // means the same as the object sent before. Bob is connected but must not appear, because
    // nothing of his was newly marked.
    auto const notice = chat_read_message("u-a", std::string("u-b"), "2025-01-02T03:04:01+00:00");
    EXPECT_EQ(journal.deliveries, (std::vector<std::pair<std::string, std::string>> { { "u-a", notice } }));
    journal.deliveries.clear();

    // An unknown message: ok, and nobody is told.
    EXPECT_EQ(mark_read(R"({"thread_with":null,"up_to_message_id":"nope"})").body, R"({"ok":true})");
    // Not even the caller is told, unlike the repeated mark above, and a null thread_with is
    // accepted.
    EXPECT_TRUE(journal.deliveries.empty());
}

// Three kinds of fault have their own status: 415 for a missing JSON content type, 400 for text
// that is not JSON, and 422 for valid JSON of the wrong shape, which includes a repeated key.
TEST_F(ChatRoutesTest, ReadMarkBodiesAreRefusedInPlainText)
{
    struct Case {
        char const* name;
        // Empty means that the header is not sent at all.
        std::optional<std::string> content_type;
        std::string body;
        unsigned status;
        char const* prefix;
    };
    Case const cases[] = {
        { "no JSON content type", std::nullopt, R"({"up_to_message_id":"1"})", 415, "Expected request with `Content-Type: application/json`" },
        { "not JSON", "application/json", "{", 400, "Failed to parse the request body as JSON: " },
        { "no up_to_message_id", "application/json", R"({"thread_with":"u-b"})", 422, "Failed to deserialize the JSON body into the target type: " },
        { "a key twice", "application/json", R"({"up_to_message_id":"1","up_to_message_id":"2"})", 422, "Failed to deserialize the JSON body into the target type: " },
        { "thread_with a number", "application/json", R"({"thread_with":5,"up_to_message_id":"1"})", 422, "Failed to deserialize the JSON body into the target type: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is valid in each case, so the refusal can only come from the content type or
        // the body. mark_read is not used because it always sends the content type.
        auto headers = bearer();
        if (c.content_type)
            headers.emplace_back(http::field::content_type, *c.content_type);
        auto reply = call(mark_chat_read, http::verb::post, "/chat/read", headers, c.body);
        EXPECT_EQ(reply.status_code(), c.status);
        EXPECT_TRUE(reply.body.starts_with(c.prefix)) << reply.body;
    }
}

// Looks the routes up without running a handler. A POST to /realtime must give MethodNotAllowed,
// which tells a known path with the wrong method from a path that does not exist.
TEST_F(ChatRoutesTest, TheRouterServesTheThreeRoutes)
{
    auto router = realtime_router();
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::get, "/realtime")));
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::get, "/chat/history")));
    EXPECT_TRUE(std::holds_alternative<Router::Found>(router.find(http::verb::post, "/chat/read")));
    EXPECT_TRUE(std::holds_alternative<Router::MethodNotAllowed>(router.find(http::verb::post, "/realtime")));
}

} // namespace
} // namespace velmora
