// The HTTP server in process: a shutdown ends serve() once the last
// connection has gone, however the connections' own endings and the drain's
// wait fall across the network threads. The last connection used to signal
// the drain with a timer cancel from its own thread; one that ended between
// the drain's look at the connections and its wait was missed, and serve()
// never returned (a server that did not stop on Ctrl+C).

#include "app_state.hpp"
#include "http/pipeline.hpp"
#include "http/server.hpp"
#include "test_support/raw_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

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

// Rounds of: connections made and answered, then closed by their clients
// while the server shuts down. Each round is a few milliseconds; the race
// needs the last connection to end inside a window of a few instructions,
// so it takes many rounds to meet it.
constexpr int rounds = 1000;
constexpr int connections_per_round = 6;
constexpr int network_threads = 4;

// The network threads of one round, stopped and joined however the round
// ends, so a failed step fails the test instead of ending the process.
class NetworkThreads {
public:
    explicit NetworkThreads(asio::io_context& io)
        : m_io(io)
    {
        for (int index = 0; index < network_threads; ++index)
            m_threads.emplace_back([&io] { io.run(); });
    }
    NetworkThreads(NetworkThreads const&) = delete;
    NetworkThreads& operator=(NetworkThreads const&) = delete;
    ~NetworkThreads()
    {
        m_io.stop();
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    asio::io_context& m_io;
    std::vector<std::thread> m_threads;
};

TEST(HttpShutdown, ServeReturnsOnceTheLastConnectionHasGoneHoweverTheEndingsFall)
{
    for (int round = 0; round < rounds; ++round) {
        asio::io_context io(network_threads);
        Router router;
        router.get("/quick", [](AppState const&, Request&) -> asio::awaitable<Result<Reply>> { co_return empty_reply(http::status::ok); });
        auto bound = HttpServer::bind(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
            std::make_shared<Pipeline const>(AppState {}, std::move(router)), nullptr);
        ASSERT_TRUE(bound) << bound.error();
        auto server = std::move(*bound);
        auto const port = server->local_endpoint()->port();

        std::mutex lock;
        std::condition_variable changed;
        bool served = false;
        asio::co_spawn(io, server->serve(), [&](std::exception_ptr) {
            std::lock_guard guard(lock);
            served = true;
            changed.notify_all();
        });
        NetworkThreads threads(io);

        std::vector<std::unique_ptr<RawClient>> clients;
        for (int index = 0; index < connections_per_round; ++index) {
            clients.push_back(std::make_unique<RawClient>(port));
            ASSERT_TRUE(clients.back()->send("GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            ASSERT_TRUE(clients.back()->read_until([](std::string const& received) { return received.find("\r\n\r\n") != std::string::npos; }, 10s));
        }
        // Half the clients go as the shutdown starts, the rest are closed by it.
        std::thread closing([&clients] {
            for (std::size_t index = 0; index < clients.size(); index += 2)
                clients[index].reset();
        });
        server->shutdown();
        closing.join();

        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return served; })) << "serve() still waiting after the last connection went, round " << round;
    }
}

} // namespace
} // namespace velmora
