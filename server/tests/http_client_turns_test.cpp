// The HTTP server in process, with handlers that wait until the test lets
// them go: one client address has at most `requests_per_client` requests in
// hand, its further requests wait for a turn, and other addresses pass.

#include "app_state.hpp"
#include "http/pipeline.hpp"
#include "http/server.hpp"
#include "test_support/raw_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

constexpr std::size_t turns = 2;

class ClientTurns : public ::testing::Test {
protected:
    void SetUp() override
    {
        Router router;
        router.get("/hold", [this](AppState const&, Request&) -> asio::awaitable<Result<Reply>> {
            m_progress.change([this] { ++m_holding; });
            asio::steady_timer tick(co_await asio::this_coro::executor);
            while (!m_released) {
                tick.expires_after(5ms);
                co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            co_return empty_reply(http::status::ok);
        });
        router.get("/quick", [](AppState const&, Request&) -> asio::awaitable<Result<Reply>> { co_return empty_reply(http::status::ok); });
        ConnectionLimits limits;
        limits.requests_per_client = turns;
        auto bound = HttpServer::bind(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
            std::make_shared<Pipeline const>(AppState {}, std::move(router)), nullptr, limits);
        ASSERT_TRUE(bound) << bound.error();
        m_server = std::move(*bound);
        m_port = m_server->local_endpoint()->port();
        asio::co_spawn(m_io, m_server->serve(), [this](std::exception_ptr) { m_progress.change([this] { m_served = true; }); });
        for (int index = 0; index < 2; ++index)
            m_threads.emplace_back([this] { m_io.run(); });
    }

    void TearDown() override
    {
        m_released = true;
        if (m_server) {
            // Every connection ends before the server and its turns go.
            m_server->shutdown();
            EXPECT_TRUE(m_progress.wait(20s, [this] { return m_served; }));
        }
        m_io.stop();
        for (auto& thread : m_threads)
            thread.join();
    }

    static std::string get(char const* path) { return std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }
    static bool answered(RawClient& client, std::chrono::milliseconds within)
    {
        return client.read_until([](std::string const& received) { return received.starts_with("HTTP/1.1 200"); }, within);
    }
    // True once `count` requests are inside /hold, within `within`.
    bool holding(std::size_t count, std::chrono::milliseconds within)
    {
        return m_progress.wait(within, [&] { return m_holding >= count; });
    }

    asio::io_context m_io;
    std::unique_ptr<HttpServer> m_server;
    unsigned short m_port = 0;
    std::vector<std::thread> m_threads;
    // The handlers' and the server's progress, which the test thread waits on.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        template <typename Change> void change(Change const& apply)
        {
            {
                std::lock_guard const lock(mutex);
                apply();
            }
            changed.notify_all();
        }
        template <typename Holds> bool wait(std::chrono::milliseconds within, Holds const& holds)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, within, holds);
        }
    };
    Progress m_progress;
    std::size_t m_holding = 0; // guarded by m_progress.mutex
    std::atomic<bool> m_released { false };
    bool m_served = false; // guarded by m_progress.mutex
};

TEST_F(ClientTurns, OneAddressWaitsForItsTurnsWhileOthersPass)
{
    std::vector<std::unique_ptr<RawClient>> holders;
    for (std::size_t index = 0; index < turns; ++index) {
        holders.push_back(std::make_unique<RawClient>(m_port, "127.0.0.1"));
        ASSERT_TRUE(holders.back()->send(get("/hold")));
    }
    ASSERT_TRUE(holding(turns, 10s));

    RawClient same(m_port, "127.0.0.1");
    RawClient other(m_port, "127.0.0.2");
    ASSERT_TRUE(same.send(get("/quick")));
    ASSERT_TRUE(other.send(get("/quick")));
    EXPECT_TRUE(answered(other, 10s)) << "another address is served at once";
    // Its turn comes only when one of its address's requests has been answered.
    EXPECT_FALSE(answered(same, 300ms)) << same.received();
    EXPECT_TRUE(m_progress.wait(0ms, [this] { return m_holding == turns; })) << "more requests than the turns reached the handler";

    m_released = true;
    EXPECT_TRUE(answered(same, 10s));
    for (auto& holder : holders)
        EXPECT_TRUE(answered(*holder, 10s));
}

TEST_F(ClientTurns, ATurnIsGivenBackWithTheReplyOnAKeptConnection)
{
    // One connection asking again and again never holds more than one turn:
    // after many answers, the address still has all of its turns.
    RawClient client(m_port, "127.0.0.1");
    for (int index = 0; index < 20; ++index) {
        ASSERT_TRUE(client.send(get("/quick")));
        ASSERT_TRUE(answered(client, 10s)) << index;
        client.take();
    }
    std::vector<std::unique_ptr<RawClient>> holders;
    for (std::size_t index = 0; index < turns; ++index) {
        holders.push_back(std::make_unique<RawClient>(m_port, "127.0.0.1"));
        ASSERT_TRUE(holders.back()->send(get("/hold")));
    }
    EXPECT_TRUE(holding(turns, 10s));
}

} // namespace
} // namespace velmora
