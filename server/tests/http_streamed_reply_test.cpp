// A reply made while it is sent, through the HTTP server in process: chunks
// over HTTP/1.1 on a kept connection, bare bytes and a closed connection
// over HTTP/1.0, a cut body when the making fails, and no piece made ahead
// of a client that does not read.

#include "app_state.hpp"
#include "http/pipeline.hpp"
#include "http/server.hpp"
#include "test_support/raw_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// How many pieces a stream has made, for a test thread to wait on.
class MadeCount {
public:
    void add()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }

    // Whether `count` pieces were made within `limit`.
    bool reaches(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_count >= count; });
    }

    std::size_t value()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

// Gives `pieces` in turn, then the end; fails instead of the piece at
// `fail_at` when set. Counts the pieces asked for.
class ListedStream final : public BodyStream {
public:
    ListedStream(std::vector<std::string> pieces, std::optional<std::size_t> fail_at, std::shared_ptr<MadeCount> made)
        : m_pieces(std::move(pieces))
        , m_fail_at(fail_at)
        , m_made(std::move(made))
    {
    }

    asio::awaitable<Result<std::string>> next() override
    {
        if (m_fail_at && m_next == *m_fail_at)
            co_return ApiError::Db("the making failed");
        if (m_next == m_pieces.size())
            co_return std::string();
        m_made->add();
        co_return m_pieces[m_next++];
    }

private:
    std::vector<std::string> m_pieces;
    std::optional<std::size_t> m_fail_at;
    std::shared_ptr<MadeCount> m_made;
    std::size_t m_next = 0;
};

// A body of `size` bytes where no two neighbouring 8-byte runs are alike,
// so a piece lost, doubled or out of order shows.
std::string numbered_bytes(std::size_t index, std::size_t size)
{
    std::string piece;
    piece.reserve(size + 16);
    for (std::size_t run = 0; piece.size() < size; ++run)
        piece += std::to_string((index * 1000003 + run) % 100000000 + 100000000).substr(1);
    piece.resize(size);
    return piece;
}

// The body carried by chunked framing, if `wire` holds all of it (up to the
// last chunk); what is left after it goes to `rest`.
std::optional<std::string> dechunked(std::string_view wire, std::string* rest = nullptr)
{
    std::string body;
    std::size_t at = 0;
    for (;;) {
        auto const line_end = wire.find("\r\n", at);
        if (line_end == std::string_view::npos)
            return std::nullopt;
        auto const size = std::stoul(std::string(wire.substr(at, line_end - at)), nullptr, 16);
        at = line_end + 2;
        if (size == 0) {
            if (wire.substr(at, 2) != "\r\n")
                return std::nullopt;
            if (rest)
                *rest = wire.substr(at + 2);
            return body;
        }
        if (wire.size() < at + size + 2)
            return std::nullopt;
        body += wire.substr(at, size);
        at += size + 2;
    }
}

class StreamedReply : public ::testing::Test {
protected:
    void SetUp() override
    {
        Router router;
        router.get("/stream", [this](AppState const&, Request&) -> asio::awaitable<Result<Reply>> {
            Reply reply;
            reply.headers.set(http::field::content_type, "application/json");
            reply.stream = std::make_shared<ListedStream>(m_pieces, m_fail_at, m_made);
            co_return reply;
        });
        router.get("/quick", [](AppState const&, Request&) -> asio::awaitable<Result<Reply>> { co_return json_reply("{}"); });
        auto bound = HttpServer::bind(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
            std::make_shared<Pipeline const>(AppState {}, std::move(router)), nullptr);
        ASSERT_TRUE(bound) << bound.error();
        m_server = std::move(*bound);
        m_port = m_server->local_endpoint()->port();
        asio::co_spawn(m_io, m_server->serve(), [this](std::exception_ptr) { m_served.set_value(); });
        for (int index = 0; index < 2; ++index)
            m_threads.emplace_back([this] { m_io.run(); });
    }

    void TearDown() override
    {
        if (m_server) {
            m_server->shutdown();
            EXPECT_EQ(m_served.get_future().wait_for(20s), std::future_status::ready);
        }
        m_io.stop();
        for (auto& thread : m_threads)
            thread.join();
    }

    static std::string get(char const* path, char const* version = "1.1")
    {
        return std::string("GET ") + path + " HTTP/" + version + "\r\nHost: 127.0.0.1\r\n\r\n";
    }
    static std::string head_of(std::string const& received) { return received.substr(0, received.find("\r\n\r\n") + 4); }
    static std::string after_head(std::string const& received) { return received.substr(received.find("\r\n\r\n") + 4); }

    std::vector<std::string> m_pieces { "[1", ",2,", "3]" };
    std::optional<std::size_t> m_fail_at;
    std::shared_ptr<MadeCount> m_made = std::make_shared<MadeCount>();

    asio::io_context m_io;
    std::unique_ptr<HttpServer> m_server;
    unsigned short m_port = 0;
    std::vector<std::thread> m_threads;
    std::promise<void> m_served;
};

TEST_F(StreamedReply, GoesOutInChunksOnAKeptConnectionOrBareBeforeTheConnectionCloses)
{
    struct Case {
        char const* version;
        bool chunked;
    };
    for (auto const& c : { Case { "1.1", true }, Case { "1.0", false } }) {
        SCOPED_TRACE(c.version);
        RawClient client(m_port, "127.0.0.1");
        ASSERT_TRUE(client.send(get("/stream", c.version)));
        std::optional<std::string> body;
        if (c.chunked) {
            ASSERT_TRUE(client.read_until([&](std::string const& received) {
                return received.find("\r\n\r\n") != std::string::npos && (body = dechunked(after_head(received))).has_value();
            }, 10s)) << client.received();
        } else {
            ASSERT_TRUE(client.wait_closed(10s)) << "an HTTP/1.0 body without a length ends with its connection";
            body = after_head(client.received());
        }
        auto const head = head_of(client.received());
        EXPECT_TRUE(head.starts_with("HTTP/" + std::string(c.version) + " 200")) << head;
        EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
        EXPECT_EQ(head.find("Transfer-Encoding: chunked") != std::string::npos, c.chunked) << head;
        EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos) << head;
        EXPECT_EQ(body, "[1,2,3]");
        if (c.chunked) {
            // The connection is kept: the next request on it is answered.
            client.take();
            ASSERT_TRUE(client.send(get("/quick")));
            EXPECT_TRUE(client.read_until([](std::string const& received) { return received.ends_with("{}"); }, 10s)) << client.received();
        }
    }
}

TEST_F(StreamedReply, AFailedMakingCutsTheBodyShortAndClosesTheConnection)
{
    m_fail_at = 2;
    RawClient client(m_port, "127.0.0.1");
    ASSERT_TRUE(client.send(get("/stream")));
    ASSERT_TRUE(client.wait_closed(10s)) << client.received();
    auto const wire = after_head(client.received());
    EXPECT_NE(wire.find(",2,"), std::string::npos) << wire;
    EXPECT_FALSE(dechunked(wire).has_value()) << "no last chunk after a failure: " << wire;
}

TEST_F(StreamedReply, NoPieceIsMadeFarAheadOfAClientThatDoesNotRead)
{
    // Far more than the socket buffers on both sides hold (a few MB each).
    constexpr std::size_t pieces = 64;
    constexpr std::size_t piece_bytes = 1024 * 1024;
    m_pieces.clear();
    std::string expected;
    for (std::size_t index = 0; index < pieces; ++index) {
        m_pieces.push_back(numbered_bytes(index, piece_bytes));
        expected += m_pieces.back();
    }
    RawClient client(m_port, "127.0.0.1");
    ASSERT_TRUE(client.send(get("/stream")));
    ASSERT_TRUE(m_made->reaches(1, 10s));
    // The socket takes what its buffers hold, and then the making waits.
    EXPECT_FALSE(m_made->reaches(pieces / 2, 2s)) << m_made->value() << " pieces made for a client that read none";

    std::optional<std::string> body;
    ASSERT_TRUE(client.read_until([&](std::string const& received) {
        return received.ends_with("0\r\n\r\n") && (body = dechunked(after_head(received))).has_value();
    }, 60s)) << client.received().size();
    EXPECT_EQ(m_made->value(), pieces);
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(*body == expected) << "body of " << body->size() << " bytes differs from the pieces";
}

} // namespace
} // namespace velmora
