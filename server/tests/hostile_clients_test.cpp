// The real server against clients that break the rules on purpose: framing
// too large to buffer, JSON nested without end, clients that go silent part
// way, WebSocket frames at awkward moments, sessions that end while a socket
// is open, texts the database must never see. After every case the server
// still answers /health, and where memory is the point its resident size
// stays within a bound. Time limits are shortened through the environment so
// each case takes a second or two.

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "test_support/fixture.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/ws_client.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::must;
using test::process_memory;
using test::RawClient;
using Clock = std::chrono::steady_clock;

constexpr char const* ann_id = "00000000-0000-4000-8000-00000000000a";
constexpr char const* bob_id = "00000000-0000-4000-8000-00000000000b";
constexpr std::size_t mebibyte = 1024 * 1024;

// The short limits every server here runs with.
constexpr auto head_limit = 1000ms;
constexpr auto idle_limit = 1500ms;
constexpr auto stall_limit = 1000ms;

std::string sign_in_head(std::string_view framing)
{
    return "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + std::string(framing) + "\r\n";
}

class HostileClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            auto db = must(Database::open(database_path(dir.path())));
            auto guard = db->lock();
            test::Seed seed(*guard);
            test::realtime::add_user(*guard, { ann_id, "Ann" });
            test::realtime::add_user(*guard, { bob_id, "Bob" });
            ann_token = seed.session(ann_id);
            bob_token = seed.session(bob_id);
            seed.notebook({ .owner_user_id = std::string(ann_id) });
        }
        test::ServerOptions options;
        options.data_dir = dir.path();
        options.env = {
            { "VELMORA_REQUEST_HEAD_TIMEOUT_MS", std::to_string(head_limit.count()) },
            { "VELMORA_IDLE_TIMEOUT_MS", std::to_string(idle_limit.count()) },
            { "VELMORA_TRANSFER_STALL_TIMEOUT_MS", std::to_string(stall_limit.count()) },
        };
        server = test::ServerProcess::start(options);
    }

    // The server is alive and answering.
    void expect_serving()
    {
        try {
            auto health = test::http_get(server->port(), "/health");
            EXPECT_EQ(health.status, 200u);
            EXPECT_EQ(health.body, R"({"status":"ok"})");
        } catch (std::exception const& error) {
            ADD_FAILURE() << error.what() << "\nserver stdout:\n" << server->stdout_text() << "\nserver stderr:\n" << server->stderr_text();
        }
    }

    // Sets a session's expiry in the running server's database.
    void set_expiry(std::string const& user_id, std::string const& expires_at)
    {
        auto db = must(Database::open(database_path(dir.path())));
        auto guard = db->lock();
        must(guard->execute("UPDATE sessions SET expires_at = ?1 WHERE user_id = ?2", expires_at, user_id));
    }

    std::unique_ptr<test::WsClient> join(std::string const& token)
    {
        auto client = test::WsClient::connect(server->port(), "/api/realtime?token=" + token);
        EXPECT_EQ(json::parse(client->expect())["type"], "welcome");
        return client;
    }

    test::TempDir dir;
    std::unique_ptr<test::ServerProcess> server;
    std::string ann_token;
    std::string bob_token;
};

// ---- framing and bodies that must not grow the server ----

TEST_F(HostileClients, OversizedFramingAndDeepJsonAreRefusedWithinAMemoryBound)
{
    auto chunked = sign_in_head("Transfer-Encoding: chunked\r\n");
    auto lengthed = [](std::size_t length) { return sign_in_head("Content-Length: " + std::to_string(length) + "\r\n"); };
    // `count` bytes of `fill`, in chunks of one mebibyte.
    auto chunks_of = [](std::size_t count, char fill) {
        std::string body;
        std::string const chunk = "100000\r\n" + std::string(mebibyte, fill) + "\r\n";
        for (std::size_t sent = 0; sent < count; sent += mebibyte)
            body += chunk;
        return body;
    };

    struct Case {
        std::string name;
        std::function<std::string()> bytes;
        // What the reply begins with; nothing when the server may also just
        // close (a refusal before the client finished sending can reach the
        // client as a reset that loses the reply).
        std::optional<std::string> reply;
        std::string body_has = "";
        std::size_t memory_bound = 64 * mebibyte;
    };
    Case const cases[] = {
        { "trailer field of 65,534 bytes",
            [&] { return chunked + "2\r\n{}\r\n0\r\nX: " + std::string(65'534, 'a') + "\r\n\r\n"; } },
        { "trailer field of 65,534 bytes, first chunk empty of data",
            [&] { return chunked + "0\r\nX: " + std::string(65'534, 'a') + "\r\n\r\n"; } },
        { "64 MiB of chunk extension", [&] { return chunked + "1;" + std::string(64 * mebibyte, 'a'); } },
        { "16 MiB of unfinished trailer", [&] { return chunked + "2\r\n{}\r\n0\r\nX: " + std::string(16 * mebibyte, 'a'); } },
        { "header value of 65,534 bytes", [&] { return "GET /health HTTP/1.1\r\nX: " + std::string(65'534, 'a') + "\r\n\r\n"; } },
        { "60 MiB of [ with its length", [&] { return lengthed(60 * mebibyte) + std::string(60 * mebibyte, '['); },
            "HTTP/1.1 413", "Failed to buffer the request body: length limit exceeded", 100 * mebibyte },
        { "60 MiB of [ in chunks", [&] { return chunked + chunks_of(60 * mebibyte, '['); }, std::nullopt, "", 100 * mebibyte },
        { "600 levels of [ on sign-in", [&] { return lengthed(600) + std::string(600, '['); },
            "HTTP/1.1 400", "Failed to parse the request body as JSON: nesting deeper than 512 levels" },
        { "a sign-in record over 64 KiB", [&] { return lengthed(64 * 1024 + 1) + std::string(64 * 1024 + 1, ' '); },
            "HTTP/1.1 413", "Failed to buffer the request body: length limit exceeded" },
    };

    expect_serving();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before connecting: on a busy machine making 60 MiB can take
        // longer than the idle limit, which would end the connection first.
        auto const bytes = c.bytes();
        auto const resident_before = process_memory(server->pid(), "VmRSS");
        {
            RawClient client(server->port());
            // The server may refuse and close before everything is sent.
            (void)client.send(bytes);
            if (c.reply) {
                ASSERT_TRUE(client.read_until([](std::string const& text) { return text.find("\r\n\r\n") != std::string::npos; }, 10s))
                    << client.received().substr(0, 200);
                EXPECT_TRUE(client.received().starts_with(*c.reply)) << client.received().substr(0, 200);
                client.read_until([&](std::string const& text) { return text.find(c.body_has) != std::string::npos; }, 5s);
                EXPECT_NE(client.received().find(c.body_has), std::string::npos) << client.received();
            }
            EXPECT_TRUE(client.wait_closed(10s));
        }
        expect_serving();
        auto const peak = process_memory(server->pid(), "VmHWM");
        EXPECT_LT(peak, resident_before + c.memory_bound) << "resident before: " << resident_before << ", peak: " << peak;
    }
}

// ---- clients that go silent ----

TEST_F(HostileClients, SlowAndSilentClientsAreLetGo)
{
    struct Case {
        std::string name;
        std::vector<std::string> pieces; // sent one after another
        std::chrono::milliseconds pause; // between pieces
        std::chrono::milliseconds earliest_close;
        std::optional<std::string> reply; // what the reply begins with, if one comes
    };
    std::string const half_body = sign_in_head("Content-Length: 100\r\n") + R"({"email":)";
    std::vector<std::string> trickled_head;
    for (char c : std::string("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"))
        trickled_head.push_back(std::string(1, c));
    Case const cases[] = {
        { "nothing at all", {}, 0ms, idle_limit - 200ms },
        { "a partial head", { "GET /health HTTP/1.1\r\nHo" }, 0ms, head_limit - 200ms },
        // Every byte is progress, but the head as a whole is late.
        { "a head trickled a byte at a time", trickled_head, 100ms, head_limit - 200ms },
        // The stalled read ends the connection; no reply is owed.
        { "half a body", { half_body }, 0ms, stall_limit - 200ms },
        // Without a Host header, which is answered like any other request.
        { "idle after a reply", { "GET /health HTTP/1.1\r\n\r\n" }, 0ms, idle_limit - 200ms, "HTTP/1.1 200" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server->port());
        auto started = Clock::now();
        bool cut_short = false;
        for (auto const& piece : c.pieces) {
            if (!client.send(piece)) {
                cut_short = true;
                break;
            }
            std::this_thread::sleep_for(c.pause);
        }
        ASSERT_TRUE(client.wait_closed(10s));
        EXPECT_GT(Clock::now() - started, c.earliest_close);
        if (c.name.find("trickled") != std::string::npos)
            EXPECT_TRUE(cut_short) << "the whole head was taken although it came late";
        if (c.reply)
            EXPECT_TRUE(client.received().starts_with(*c.reply)) << "[" << client.received() << "]";
    }

    // A body that keeps moving is never cut, however long it takes in all.
    RawClient patient(server->port());
    std::string const body = R"({"email":"nobody@clinic.test","password":"wrong password"})";
    ASSERT_TRUE(patient.send(sign_in_head("Content-Length: " + std::to_string(body.size()) + "\r\n")));
    auto started = Clock::now();
    for (std::size_t offset = 0; offset < body.size(); offset += 8) {
        ASSERT_TRUE(patient.send(body.substr(offset, 8)));
        std::this_thread::sleep_for(stall_limit / 3);
    }
    EXPECT_GT(Clock::now() - started, 2 * stall_limit);
    ASSERT_TRUE(patient.read_until([](std::string const& text) { return text.find("\r\n\r\n") != std::string::npos; }, 10s));
    EXPECT_TRUE(patient.received().starts_with("HTTP/1.1 401")) << patient.received();
    expect_serving();
}

TEST_F(HostileClients, CtrlCWithAHalfSentBodyEndsByItself)
{
    RawClient stuck(server->port());
    ASSERT_TRUE(stuck.send(sign_in_head("Content-Length: 100\r\n") + "{"));
    RawClient silent(server->port());
    std::this_thread::sleep_for(100ms);
    server->interrupt();
    EXPECT_EQ(server->wait_exit(10s), 0);
}

TEST_F(HostileClients, AcceptErrorsUnderDescriptorExhaustionAreWarnedOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors (UBSan probes memory
    // through a pipe) and report false faults when none are left.
    GTEST_SKIP() << "not meaningful in a sanitizer build";
#endif
    // Few descriptors: enough for the server's own files, not for the clients below.
    rlimit limit { 48, 48 };
    ASSERT_EQ(prlimit(server->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int index = 0; index < 64; ++index)
        clients.push_back(std::make_unique<RawClient>(server->port()));
    ASSERT_TRUE(server->wait_for_output(" WARN velmora_server: accept error: ", 5s)) << server->stdout_text();

    // The idle limit frees the descriptors, and the server accepts again.
    std::this_thread::sleep_for(idle_limit + 1500ms);
    clients.clear();
    std::this_thread::sleep_for(idle_limit + 1500ms);
    expect_serving();

    auto const out = server->stdout_text();
    std::size_t warnings = 0;
    for (auto at = out.find(" WARN velmora_server: accept error: "); at != std::string::npos; at = out.find(" WARN velmora_server: accept error: ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << out;
}

// ---- texts and times the server must handle without a 500 ----

TEST_F(HostileClients, ControlBytesInSearchAndFarFutureSessions)
{
    auto bearer = [](std::string const& token) { return std::vector<std::pair<std::string, std::string>> { { "authorization", "Bearer " + token } }; };
    for (auto const* query : { "q=%00", "q=%01%1F%7F", "q=%22%00%22" }) {
        SCOPED_TRACE(query);
        auto reply = test::http_get(server->port(), std::string("/api/search?") + query, bearer(ann_token));
        EXPECT_EQ(reply.status, 200u) << reply.body;
        EXPECT_EQ(json::parse(reply.body)["hits"], json::array());
    }

    for (auto const* expires_at : { "2999-01-01T00:00:00+00:00", "9999-12-31T23:59:59.999999999Z" }) {
        SCOPED_TRACE(expires_at);
        set_expiry(ann_id, expires_at);
        auto me = test::http_get(server->port(), "/api/auth/me", bearer(ann_token));
        EXPECT_EQ(me.status, 200u) << me.body;
        auto ann = join(ann_token);
        ann->send(R"({"type":"presence.ping"})");
        EXPECT_EQ(ann->expect(), R"({"type":"pong"})");
    }
    set_expiry(ann_id, "1001-01-01T00:00:00+00:00");
    EXPECT_EQ(test::http_get(server->port(), "/api/auth/me", bearer(ann_token)).status, 401u);
}

// ---- WebSocket ----

// A realtime connection driven byte by byte.
class RawRealtime {
public:
    // Sends the upgrade request followed by `first_bytes` in one write, and reads the 101 head.
    RawRealtime(unsigned short port, std::string const& token, std::string const& first_bytes = {})
        : m_client(port)
    {
        if (!m_client.send(test::realtime_upgrade_request(token) + first_bytes))
            throw std::runtime_error("upgrade not sent");
        if (!m_client.read_until([](std::string const& text) { return text.find("\r\n\r\n") != std::string::npos; }, 5s))
            throw std::runtime_error("no upgrade reply");
        auto text = m_client.take();
        auto head_end = text.find("\r\n\r\n") + 4;
        if (!text.starts_with("HTTP/1.1 101"))
            throw std::runtime_error("upgrade refused: " + text);
        m_pending = text.substr(head_end);
    }

    void send(std::string const& bytes) { ASSERT_TRUE(m_client.send(bytes)); }

    // The frames that arrive until one with `last_opcode` (or the connection ends, or `timeout`).
    std::vector<test::ServerFrame> frames_until(std::uint8_t last_opcode, std::chrono::milliseconds timeout = 5s)
    {
        std::vector<test::ServerFrame> frames;
        auto done = [&] {
            m_pending += m_client.take();
            for (auto& frame : test::take_server_frames(m_pending))
                frames.push_back(std::move(frame));
            return !frames.empty() && frames.back().opcode == last_opcode;
        };
        m_client.read_until([&](std::string const&) { return done(); }, timeout);
        done();
        return frames;
    }

    RawClient& socket() { return m_client; }

private:
    RawClient m_client;
    std::string m_pending;
};

std::vector<std::string> texts_of(std::vector<test::ServerFrame> const& frames)
{
    std::vector<std::string> texts;
    for (auto const& frame : frames) {
        if (frame.opcode == test::ws_text)
            texts.push_back(json::parse(frame.payload)["type"].get<std::string>());
        else
            texts.push_back(frame.opcode == test::ws_close ? "<close>" : "<other>");
    }
    return texts;
}

TEST_F(HostileClients, FramesAtAwkwardMomentsAreAnswered)
{
    auto const ping = test::client_frame(test::ws_text, R"({"type":"presence.ping"})");
    auto const close = test::client_frame(test::ws_close, test::normal_closure());
    auto const to_nobody = test::client_frame(test::ws_text, R"({"type":"chat.send","to":"no-such-user","body":"hi"})");

    struct Case {
        std::string name;
        std::string with_upgrade; // sent in the same write as the upgrade request
        std::string after_welcome; // sent in one write once the welcome has arrived
        std::vector<std::string> expected; // message types and frames, in order, after the welcome
    };
    Case const cases[] = {
        { "a ping in the upgrade's packet", ping, "", { "pong" } },
        { "a ping and a close at once", "", ping + close, { "pong", "<close>" } },
        { "a chat to nobody and a close at once", "", to_nobody + close, { "error", "<close>" } },
        { "two pings and a close in the upgrade's packet", ping + ping + close, "", { "pong", "pong", "<close>" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RawRealtime ann(server->port(), ann_token, c.with_upgrade);
        auto welcome = ann.frames_until(test::ws_text);
        ASSERT_FALSE(welcome.empty());
        EXPECT_EQ(json::parse(welcome.front().payload)["type"], "welcome");
        std::vector<test::ServerFrame> rest(welcome.begin() + 1, welcome.end());
        if (!c.after_welcome.empty())
            ann.send(c.after_welcome);
        auto const last = c.expected.back() == "<close>" ? test::ws_close : test::ws_text;
        if (rest.empty() || rest.back().opcode != last) {
            auto more = ann.frames_until(last);
            rest.insert(rest.end(), more.begin(), more.end());
        }
        EXPECT_EQ(texts_of(rest), c.expected);
    }
    expect_serving();
}

TEST_F(HostileClients, ServerEndedConnectionsAnnounceTheirDepartureAtOnce)
{
    auto bob = join(bob_token);
    auto const left = std::string(R"({"display_name":"Ann","type":"presence.left","user_id":")") + ann_id + R"("})";

    // A client that answers the close frame but leaves its socket open, as
    // a browser may: the handshake is complete, the departure is due.
    {
        RawRealtime ann(server->port(), ann_token);
        ann.frames_until(test::ws_text);
        EXPECT_EQ(json::parse(bob->expect())["type"], "presence.joined");
        auto logout = test::http_request(server->port(), { "POST", "/api/auth/logout", "", { { "authorization", "Bearer " + ann_token } } });
        ASSERT_EQ(logout.status, 200u);
        auto frames = ann.frames_until(test::ws_close);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().opcode, test::ws_close);
        auto answered = Clock::now();
        ann.send(test::client_frame(test::ws_close, test::normal_closure()));
        EXPECT_EQ(bob->expect(2s), left);
        EXPECT_LT(Clock::now() - answered, 1s);
        EXPECT_TRUE(ann.socket().wait_closed(5s));
    }

    // A session that expires while its socket is open ends like a sign-out.
    auto const expiry = std::chrono::system_clock::now() + 1500ms;
    auto const expiring_token = [&] {
        auto db = must(Database::open(database_path(dir.path())));
        auto guard = db->lock();
        return test::Seed(*guard).session(ann_id, { .expires_at = format_rfc3339(expiry) });
    }();
    auto ann = join(expiring_token);
    EXPECT_EQ(json::parse(bob->expect())["type"], "presence.joined");
    auto closed = ann->wait_closed(5s);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(closed->close_reason);
    EXPECT_EQ(closed->close_reason->code, boost::beast::websocket::close_code::normal);
    EXPECT_GE(std::chrono::system_clock::now(), expiry);
    EXPECT_EQ(bob->expect(1s), left);
    // And the token no longer opens one.
    EXPECT_THROW(test::WsClient::connect(server->port(), "/api/realtime?token=" + expiring_token), std::runtime_error);
}

} // namespace
} // namespace velmora
