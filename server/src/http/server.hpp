#pragma once
// The HTTP(S) listener and its connections. Each accepted connection is one
// coroutine on its own strand; a graceful shutdown stops accepting, closes
// idle connections at once and lets every request in progress finish.

#include "core/result.hpp"
#include "http/pipeline.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

class HttpServer {
public:
    // Binds and listens on `endpoint`; the error is the system's text.
    static Result<std::unique_ptr<HttpServer>, std::string> bind(asio::io_context& io, asio::ip::tcp::endpoint endpoint,
        std::shared_ptr<Pipeline const> pipeline, std::shared_ptr<asio::ssl::context> tls);

    // The bound address (the real port when port 0 was asked for).
    Result<asio::ip::tcp::endpoint, std::string> local_endpoint() const;

    // Accepts and serves until shutdown(), then waits (without a time limit)
    // until every HTTP connection has ended. WebSocket connections that took
    // over their socket are not waited for.
    asio::awaitable<void> serve();

    // Stops accepting and closes idle connections; busy ones close after
    // their reply. Safe to call from any thread, more than once.
    void shutdown();

    struct Connection;

private:
    HttpServer(asio::io_context& io, std::shared_ptr<Pipeline const> pipeline, std::shared_ptr<asio::ssl::context> tls);

    void register_connection(std::shared_ptr<Connection> const& connection);
    void unregister_connection(std::uint64_t id);

    template<class Stream>
    asio::awaitable<void> run_session(Stream stream, std::shared_ptr<Connection> connection);
    asio::awaitable<void> start_session(asio::ip::tcp::socket socket);

    asio::io_context& m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<Pipeline const> m_pipeline;
    std::shared_ptr<asio::ssl::context> m_tls;

    std::atomic<bool> m_stopping { false };
    std::mutex m_connections_lock;
    std::map<std::uint64_t, std::shared_ptr<Connection>> m_connections;
    std::uint64_t m_next_connection_id = 1;
    asio::steady_timer m_drained;
};

// Loads a PEM certificate chain and private key into a server TLS context.
Result<std::shared_ptr<asio::ssl::context>, std::string> load_tls_context(std::string const& cert_path, std::string const& key_path);

} // namespace velmora
