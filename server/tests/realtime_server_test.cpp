// The realtime channel against the real server: the upgrade, welcome and
// presence on the wire, chat with history and read marks, sign-out closing
// the socket, and the bounds on a connection (frame size, a client that
// stops reading, a write that makes no progress).

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/ws_client.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::must;
using test::WsClient;
using test::WsClosed;

// The tests paste these ids into the JSON texts they expect, use them as keys of `tokens`, and
// find them again in the email addresses of the seeded users.
constexpr char const* ann_id = "00000000-0000-4000-8000-00000000000a";
constexpr char const* bob_id = "00000000-0000-4000-8000-00000000000b";
constexpr char const* cy_id = "00000000-0000-4000-8000-00000000000c";

// The answer to this frame is a fixed text, so the tests also use it as a fence: what was queued
// for the client earlier is read before the pong.
std::string ping()
{
    return R"({"type":"presence.ping"})";
}

// Each test gets its own data directory and its own server process. The users and their sessions
// are written straight into the database first, so the tests start from ready tokens and never
// sign in.
class RealtimeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The inner scope releases the lock and the database before the server process opens
            // the same directory.
            auto db = must(Database::open(database_path(dir.path())));
            auto guard = db->lock();
            test::Seed seed(*guard);
            for (auto const& [id, name] : { std::pair { ann_id, "Ann" }, { bob_id, "Bob" }, { cy_id, "Cy" } }) {
                test::realtime::add_user(*guard, { id, name });
                tokens[id] = seed.session(id);
            }
            // A second session for Ann, kept out of `tokens`, lets the sign-out test end one of
            // her sessions while the other goes on.
            second_ann_token = seed.session(ann_id);
        }
        start_server();
    }

    // The queue bounds are tested with floods of chat, far past a person's rate.
    void start_server(std::vector<std::pair<std::string, std::string>> env = {})
    {
        test::ServerOptions options;
        options.data_dir = dir.path();
        options.env = std::move(env);
        // Added after the caller's list has been moved in, so it joins those entries instead of
        // being overwritten by them.
        options.env.emplace_back("VELMORA_CHAT_SENDS_PER_SECOND", "1000000");
        server = test::ServerProcess::start(options);
    }

    std::unique_ptr<WsClient> connect_with(std::string const& token, test::WsConnectOptions const& options = {})
    {
        // The token goes into the query string unescaped, so a token given here must not hold
        // characters such as & that have a meaning there.
        return WsClient::connect(server->port(), "/api/realtime?token=" + token, options);
    }

    // Connects and reads the welcome.
    std::unique_ptr<WsClient> join(std::string const& user_id, test::WsConnectOptions const& options = {})
    {
        auto client = connect_with(tokens.at(user_id), options);
        // The welcome has to be taken off here, or it would be the first thing a test reads in
        // place of the message it waits for. EXPECT is used because ASSERT cannot return from a
        // function that has a result.
        EXPECT_EQ(json::parse(client->expect())["type"], "welcome");
        return client;
    }

    // Nothing else is queued for the client: its ping is answered first.
    static void expect_nothing_more(WsClient& client)
    {
        // This covers what was queued before the server handled the ping; a message sent later
        // goes unnoticed. The pong is consumed, so the next read starts with whatever comes after
        // it.
        client.send(ping());
        EXPECT_EQ(client.expect(), R"({"type":"pong"})");
    }

    std::vector<std::pair<std::string, std::string>> bearer(std::string const& user_id) const
    {
        return { { "authorization", "Bearer " + tokens.at(user_id) } };
    }

    // Sends chat.send and returns the echo.
    static json chat(WsClient& client, json to, std::string const& body)
    {
        // The next message read is taken to be the echo, so the client must have no unread
        // messages when this is called. A null `to` addresses all staff.
        client.send(json { { "type", "chat.send" }, { "to", std::move(to) }, { "body", body } }.dump());
        return json::parse(client.expect());
    }

    // Declared before the server because members are destroyed in reverse order: the server object
    // goes first, then the directory it works in.
    test::TempDir dir;
    std::unique_ptr<test::ServerProcess> server;
    std::map<std::string, std::string> tokens;
    std::string second_ann_token;
};

TEST_F(RealtimeServerTest, UpgradeRefusalsArePlainText)
{
    // A complete set of upgrade headers, so that the token cases below are refused for their token
    // and not for the handshake.
    std::vector<std::pair<std::string, std::string>> upgrade {
        { "connection", "Upgrade" },
        { "upgrade", "websocket" },
        { "sec-websocket-version", "13" },
        { "sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ==" },
    };
    // Because the text is pasted in as it is, "a&token=b" becomes ?token=a&token=b, a query with
    // the same field twice.
    auto with_token = [&](std::string token) { return test::http_get(server->port(), "/api/realtime?token=" + token, upgrade); };

    struct Case {
        char const* name;
        test::HttpResponse response;
        unsigned status;
        char const* body;
    };
    // The requests are made while this array is being filled; the loop below only compares the
    // recorded replies. The plain GET carries a valid token, so its 400 can come only from the
    // lacking upgrade headers.
    Case const cases[] = {
        { "a plain GET", test::http_get(server->port(), "/api/realtime?token=" + tokens.at(ann_id)), 400, "Connection header did not include 'upgrade'" },
        { "no token", test::http_get(server->port(), "/api/realtime", upgrade), 401, "token required" },
        { "unknown token", with_token("nope"), 401, "invalid token" },
        { "token twice", with_token("a&token=b"), 400, "Failed to deserialize query string: duplicate field `token`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(c.response.body, c.body);
        EXPECT_EQ(c.response.header("content-type"), "text/plain; charset=utf-8");
    }
    // POST never reaches the upgrade: the router's empty 405.
    auto post = test::http_request(server->port(), { "POST", "/api/realtime" });
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(post.body, "");
}

// Comparing raw text pins the order of the keys and the spacing, which a comparison of parsed JSON
// would let change unnoticed. Bob's welcome is parsed instead, and just the number of its online
// users is checked.
TEST_F(RealtimeServerTest, WelcomeAndPresenceAreWrittenByteForByte)
{
    auto ann = connect_with(tokens.at(ann_id));
    EXPECT_FALSE(ann->upgrade_reply().count(boost::beast::http::field::sec_websocket_protocol));
    EXPECT_EQ(ann->expect(), std::string(R"({"online":[{"display_name":"Ann","user_id":")") + ann_id
            + R"("}],"type":"welcome","user":{"display_name":"Ann","email":")" + ann_id + R"(@clinic.test","id":")" + ann_id
            + R"(","role":"doctor"}})");

    auto bob = connect_with(tokens.at(bob_id));
    auto welcome = json::parse(bob->expect());
    EXPECT_EQ(welcome["online"].size(), 2u);
    EXPECT_EQ(ann->expect(), std::string(R"({"display_name":"Bob","type":"presence.joined","user_id":")") + bob_id + R"("})");

    // Binary frames get no answer.
    bob->send_binary("\x01\x02");
    // The pong arriving first shows two things: the binary frame queued no reply, and it did not
    // end the connection.
    expect_nothing_more(*bob);

    // This is Bob's one connection, so closing it takes him offline and Ann is told.
    bob->close();
    EXPECT_EQ(ann->expect(), std::string(R"({"display_name":"Bob","type":"presence.left","user_id":")") + bob_id + R"("})");
    expect_nothing_more(*ann);
}

TEST_F(RealtimeServerTest, ChatIsEchoedDeliveredStoredAndMarkedRead)
{
    auto ann = join(ann_id);
    // Ann's second connection is not announced to her first, so Bob's arrival is the next message
    // on both of them.
    auto ann_again = join(ann_id);
    auto bob = join(bob_id);
    ann->expect(); // Bob joined
    ann_again->expect();

    // To all staff: trimmed, echoed, and delivered to other users only.
    auto to_all = chat(*ann, nullptr, " \n hello all\xE3\x80\x80");
    // The three bytes at the end of the sent text are U+3000 in UTF-8, so trimming has to go
    // beyond ASCII white space.
    EXPECT_EQ(to_all["body"], "hello all");
    EXPECT_EQ(to_all["to"], nullptr);
    // The whole message is compared, so Bob must get the same id and time as the echo and not just
    // the same body.
    EXPECT_EQ(json::parse(bob->expect()), to_all);
    expect_nothing_more(*ann_again);
    // The log line comes from another process and may lag behind the echo, so the test waits for
    // it before searching the output.
    EXPECT_TRUE(server->wait_for_output("chat.send received"));
    // The length is that of the trimmed body: "hello all" has 9 characters.
    EXPECT_NE(server->stdout_text().find("to_user_id=None body_len=9"), std::string::npos) << server->stdout_text();

    // Direct, both ways; Cy's all-staff message is not part of the pair thread.
    auto to_bob = chat(*ann, bob_id, "hi Bob");
    EXPECT_EQ(json::parse(bob->expect()), to_bob);
    EXPECT_TRUE(server->wait_for_output(std::string("to_user_id=Some(\"") + bob_id + "\") body_len=6")) << server->stdout_text();
    // A direct message reaches each connection of its recipient, so both of Ann's get a copy.
    auto to_ann = chat(*bob, ann_id, "hi Ann");
    EXPECT_EQ(json::parse(ann->expect()), to_ann);
    EXPECT_EQ(json::parse(ann_again->expect()), to_ann);
    auto cy = join(cy_id);
    auto from_cy = chat(*cy, nullptr, "from Cy");
    // None of the three has read anything since Cy connected, so the arrival must come first and
    // the chat message second, with nothing behind them.
    for (auto* client : { ann.get(), ann_again.get(), bob.get() }) {
        EXPECT_EQ(json::parse(client->expect())["type"], "presence.joined");
        EXPECT_EQ(json::parse(client->expect()), from_cy);
        expect_nothing_more(*client);
    }

    auto history = test::http_get(server->port(), std::string("/api/chat/history?with=") + bob_id, bearer(ann_id));
    ASSERT_EQ(history.status, 200u) << history.body;
    std::vector<std::string> bodies;
    for (auto const& message : json::parse(history.body))
        bodies.push_back(message["body"]);
    // The pair thread holds Ann's own message to all staff as well as the direct ones, oldest
    // first.
    EXPECT_EQ(bodies, (std::vector<std::string> { "hello all", "hi Bob", "hi Ann" }));

    // Ann reads Bob's message: Bob (the sender), then Ann's connections hear of it.
    auto marked = test::http_post_json(server->port(), "/api/chat/read",
        json { { "thread_with", bob_id }, { "up_to_message_id", to_ann["id"] } }.dump(), bearer(ann_id));
    EXPECT_EQ(marked.body, R"({"ok":true})");
    // The request names a message by id, while the notice carries that message's time. by_user_id
    // is the reader and with_user_id the other side of the thread; all three connections get this
    // same text.
    auto const notice = std::string(R"({"by_user_id":")") + ann_id + R"(","type":"chat.read","up_to_sent_at":")"
        + to_ann["sent_at"].get<std::string>() + R"(","with_user_id":")" + bob_id + R"("})";
    EXPECT_EQ(bob->expect(), notice);
    EXPECT_EQ(ann->expect(), notice);
    EXPECT_EQ(ann_again->expect(), notice);
}

TEST_F(RealtimeServerTest, SigningOutClosesTheConnectionsOfThatSession)
{
    auto ann = join(ann_id);
    // `join` looks tokens up by user id and would pick the first session, so the second one
    // connects with its own token.
    auto ann_other_session = connect_with(second_ann_token);
    ann_other_session->expect();
    auto bob = join(bob_id);
    ann->expect();
    ann_other_session->expect();

    auto logout = test::http_request(server->port(), { "POST", "/api/auth/logout", "", bearer(ann_id) });
    ASSERT_EQ(logout.status, 200u) << logout.body;

    auto closed = ann->wait_closed(5s);
    ASSERT_TRUE(closed);
    // A close reason is required here: the server has to say goodbye with a close frame, not just
    // drop the connection.
    ASSERT_TRUE(closed->close_reason);
    EXPECT_EQ(closed->close_reason->code, boost::beast::websocket::close_code::normal);
    // Ann is still online through her other session.
    expect_nothing_more(*bob);
    // Connections are closed by session and not by user, so this one must still answer.
    expect_nothing_more(*ann_other_session);

    // This ends Ann's last connection, and only now does Bob hear that she left.
    auto logout_other = test::http_request(server->port(), { "POST", "/api/auth/logout", "", { { "authorization", "Bearer " + second_ann_token } } });
    ASSERT_EQ(logout_other.status, 200u);
    EXPECT_TRUE(ann_other_session->wait_closed(5s));
    EXPECT_EQ(bob->expect(), std::string(R"({"display_name":"Ann","type":"presence.left","user_id":")") + ann_id + R"("})");
}

TEST_F(RealtimeServerTest, AnIncomingMessageOverOneMebibyteEndsTheConnection)
{
    auto ann = join(ann_id);
    auto bob = join(bob_id);
    ann->expect();

    // Exactly at the limit is still read.
    std::string const frame_start = R"({"type":"presence.ping","pad":")";
    // The padding leaves room for the start of the frame and for the two closing characters:
    // 1,048,576 - 31 - 2 = 1,048,543 times x.
    std::string at_limit = frame_start + std::string(1024 * 1024 - frame_start.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), 1024u * 1024u);
    bob->send(at_limit);
    EXPECT_EQ(bob->expect(), R"({"type":"pong"})");

    // A space after the closing brace leaves the JSON valid, so the one byte over the limit is the
    // only reason to refuse the message.
    bob->send(at_limit + " ");
    auto closed = bob->wait_closed(5s);
    ASSERT_TRUE(closed);
    // The connection can end without the client having read a close frame, so the code is checked
    // only when there is one.
    if (closed->close_reason)
        EXPECT_EQ(closed->close_reason->code, boost::beast::websocket::close_code::too_big);
    EXPECT_EQ(ann->expect(), std::string(R"({"display_name":"Bob","type":"presence.left","user_id":")") + bob_id + R"("})");
}

// Sends 4,000-character chat messages to all staff from `sender`, a batch
// at a time, until it hears that `user_id` left; returns how many were sent,
// or nothing.
std::optional<int> chat_until_left(WsClient& sender, std::string const& user_id, int max_messages, std::chrono::seconds limit)
{
    // The sender reads the echoes of a batch before sending the next, so no more than 32 of its
    // own messages are outstanding and its own queue does not fill up like the silent client's.
    constexpr int batch = 32;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // Without a `to` field the message goes to all staff, which includes the client that has
    // stopped reading.
    auto const text = json { { "type", "chat.send" }, { "body", std::string(4000, 'z') } }.dump();
    int sent = 0;
    // The deadline is looked at between batches only, so a batch that has begun is finished first.
    while (sent < max_messages && std::chrono::steady_clock::now() < deadline) {
        int in_batch = std::min(batch, max_messages - sent);
        for (int i = 0; i < in_batch; ++i)
            sender.send(text);
        // Counted before the echoes are read, so a returned number includes the whole batch in
        // which the departure was heard.
        sent += in_batch;
        // The echoes, and possibly the departure announced between them.
        for (int echoes = 0; echoes < in_batch;) {
            // Messages of other types are read and passed over; only echoes count towards the end
            // of the batch.
            auto message = json::parse(sender.expect());
            if (message["type"] == "presence.left" && message["user_id"] == user_id)
                return sent;
            if (message["type"] == "chat.msg")
                ++echoes;
        }
    }
    // Every echo has been read at this point, so the sender's next message is something else. The
    // test of the stalled write relies on that.
    return std::nullopt;
}

TEST_F(RealtimeServerTest, AClientThatStopsReadingIsClosedWhenItsQueueIsFull)
{
    auto ann = join(ann_id);
    // The small receive buffer makes the data pile up on the server soon, since the test reads
    // nothing from Bob after his welcome.
    auto bob = join(bob_id, { .receive_buffer_bytes = 4096 });
    ann->expect();

    // 16 MiB of 4 KiB texts, plus what the socket buffers hold.
    auto sent = chat_until_left(*ann, bob_id, 20'000, 120s);
    ASSERT_TRUE(sent) << "Bob was never dropped";
    // 16 MiB hold 4096 texts of 4 KiB. Counts go up in batches of 32, so the smallest that passes
    // is 4032; a queue that gives up much earlier fails here.
    EXPECT_GT(*sent, 4000);
    // Ann's notice shows only that the server counts Bob as gone; this checks that his socket has
    // ended too.
    EXPECT_TRUE(bob->wait_closed(30s));
}

TEST_F(RealtimeServerTest, AWriteThatMakesNoProgressEndsTheConnectionAfterThirtySeconds)
{
    auto ann = join(ann_id);
    auto bob = join(bob_id, { .receive_buffer_bytes = 4096 });
    ann->expect();

    // 8 MB: more than the socket buffers take, far less than the queue's bounds.
    // Bob's writes stop making progress somewhere during the sending (when his
    // buffers fill, sooner or later on a busy machine), never before it: the
    // end comes at least thirty seconds after the sending began.
    auto const sending_began = std::chrono::steady_clock::now();
    // 2000 messages of 4000 characters are about half of 16 MiB. A value here would mean that Bob
    // was dropped during the sending, and so not for a stalled write.
    EXPECT_FALSE(chat_until_left(*ann, bob_id, 2000, 60s));
    // The wait is longer than thirty seconds because the server's count starts at Bob's last
    // progress, which may be late in the sending.
    auto left = ann->expect(45s);
    EXPECT_EQ(left, std::string(R"({"display_name":"Bob","type":"presence.left","user_id":")") + bob_id + R"("})");
    EXPECT_GE(std::chrono::steady_clock::now() - sending_began, 30s);
}

TEST_F(RealtimeServerTest, ASilentPeerIsPingedAndEndedWhileOneThatAnswersStays)
{
    constexpr std::chrono::milliseconds idle_limit { 3000 };
    // The first server must be gone before another starts on the same data directory. The seeded
    // sessions are in its database, so the tokens stay valid.
    ASSERT_EQ(server->stop(), 0);
    start_server({ { "VELMORA_REALTIME_IDLE_TIMEOUT_MS", std::to_string(idle_limit.count()) } });
    auto ann = join(ann_id);
    auto bob = join(bob_id);
    ann->expect();
    // Bob's client reads, so the WebSocket layer answers the server's pings; Ann's reads nothing.
    std::vector<std::string> heard;
    // 2 * 3000 ms + 1 s = 7 s, so Bob has to outlast the idle limit more than twice without
    // sending a message of his own.
    auto const until = std::chrono::steady_clock::now() + 2 * idle_limit + 1s;
    while (std::chrono::steady_clock::now() < until) {
        // Reading is what lets Bob's client answer pings, so the loop keeps at it in slices of 200
        // ms even when no text arrives.
        if (auto text = bob->read(200ms))
            heard.push_back(*text);
    }
    EXPECT_EQ(heard, std::vector<std::string> { std::string(R"({"display_name":"Ann","type":"presence.left","user_id":")") + ann_id + R"("})" });
    EXPECT_TRUE(ann->wait_closed(5s));
    expect_nothing_more(*bob);
}

TEST_F(RealtimeServerTest, PastEightSocketsOfASessionTheOldestIsClosedWithAReason)
{
    std::vector<std::unique_ptr<WsClient>> sockets;
    // All nine are welcomed, the ninth included: the newcomer is let in and the first one makes
    // room for it.
    for (int i = 0; i < 9; ++i) {
        sockets.push_back(connect_with(tokens.at(cy_id)));
        EXPECT_EQ(json::parse(sockets.back()->expect())["type"], "welcome");
    }
    auto closed = sockets.front()->wait_closed(5s);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(closed->close_reason);
    EXPECT_EQ(closed->close_reason->code, boost::beast::websocket::close_code::normal);
    EXPECT_EQ(std::string(closed->close_reason->reason.data(), closed->close_reason->reason.size()), "too many connections; the oldest was closed");
    // Starting at 1 skips the closed socket. The other eight must still answer and must not have
    // been told anything.
    for (std::size_t i = 1; i < sockets.size(); ++i)
        expect_nothing_more(*sockets[i]);
}

// The same session over TLS: welcome, ping, and the close frame of a sign-out.
TEST(RealtimeTlsTest, ServesTheWebSocketOverTls)
{
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    test::TempDir dir;
    auto cert = dir / "cert.pem";
    auto key = dir / "key.pem";
    // The certificate is self-signed and its key has no passphrase, so the server can load both
    // without a prompt.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl must be installed";
    auto data_dir = dir / "data";
    std::filesystem::create_directories(data_dir);
    std::string token;
    {
        auto db = must(Database::open(database_path(data_dir)));
        auto guard = db->lock();
        test::realtime::add_user(*guard, { ann_id, "Ann" });
        token = test::Seed(*guard).session(ann_id);
    }
    test::ServerOptions options;
    options.data_dir = data_dir;
    options.extra_args = { "--tls-cert", cert.string(), "--tls-key", key.string() };
    auto server = test::ServerProcess::start(options);

    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    // A self-signed certificate has no issuer to look up, so it is itself loaded as the trusted
    // one; with verify_peer the handshake would fail otherwise.
    context.load_verify_file(cert.string());
    context.set_verify_mode(asio::ssl::verify_peer);
    // Three layers, opened from the inside out: the TCP connection, then the TLS handshake, then
    // the WebSocket upgrade.
    beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, context);
    // Runs one asynchronous step to its end, failing the test after 10 s.
    auto step = [&io](auto start) {
        // Stays empty until the handler runs. The handler ignores arguments after the error code,
        // so the same helper serves connects, handshakes, reads and writes.
        std::optional<beast::error_code> result;
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // An io_context that ran out of work stays stopped, and without the restart the next step
        // would run no handlers and time out.
        io.restart();
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // One operation may need several handlers inside Asio and Beast, so running a single one
        // is not enough; the loop goes on until the final handler has set the result.
        while (!result && std::chrono::steady_clock::now() < deadline)
            io.run_one_until(deadline);
        if (!result)
            throw std::runtime_error("timed out");
        return *result;
    };
    ASSERT_FALSE(step([&](auto done) { beast::get_lowest_layer(ws).async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()), done); }));
    ASSERT_FALSE(step([&](auto done) { ws.next_layer().async_handshake(asio::ssl::stream_base::client, done); }));
    ASSERT_FALSE(step([&](auto done) { ws.async_handshake("127.0.0.1", "/api/realtime?token=" + token, done); }));

    beast::flat_buffer buffer;
    auto read_text = [&] {
        // async_read appends to the buffer, so text left from the previous message would come out
        // in front of the next one.
        buffer.clear();
        auto ec = step([&](auto done) { ws.async_read(buffer, done); });
        if (ec)
            throw WsClosed(ec, ws.reason());
        return beast::buffers_to_string(buffer.data());
    };
    EXPECT_EQ(json::parse(read_text())["type"], "welcome");
    // asio::buffer only points at the text, so the string has to outlive the write.
    std::string const ping_text = ping();
    ASSERT_FALSE(step([&](auto done) { ws.async_write(asio::buffer(ping_text), done); }));
    EXPECT_EQ(read_text(), R"({"type":"pong"})");

    // Sign out over HTTPS: the socket gets a normal close frame.
    namespace http = beast::http;
    // The first connection speaks WebSocket after its upgrade, so the HTTP request needs a
    // connection of its own.
    beast::ssl_stream<beast::tcp_stream> https(io, context);
    ASSERT_FALSE(step([&](auto done) { beast::get_lowest_layer(https).async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()), done); }));
    ASSERT_FALSE(step([&](auto done) { https.async_handshake(asio::ssl::stream_base::client, done); }));
    http::request<http::string_body> logout(http::verb::post, "/api/auth/logout", 11);
    logout.set(http::field::host, "127.0.0.1");
    logout.set(http::field::authorization, "Bearer " + token);
    logout.prepare_payload();
    ASSERT_FALSE(step([&](auto done) { http::async_write(https, logout, done); }));
    beast::flat_buffer reply_buffer;
    http::response<http::string_body> reply;
    ASSERT_FALSE(step([&](auto done) { http::async_read(https, reply_buffer, reply, done); }));
    EXPECT_EQ(reply.result_int(), 200u);

    // error::closed is what Beast reports after a close frame; a connection that was merely cut
    // gives another error and fails the check.
    try {
        read_text();
        ADD_FAILURE() << "the connection stayed open";
    } catch (WsClosed const& closed) {
        EXPECT_EQ(closed.error, beast::websocket::error::closed);
        ASSERT_TRUE(closed.close_reason);
        EXPECT_EQ(closed.close_reason->code, beast::websocket::close_code::normal);
    }
}

} // namespace
} // namespace velmora
