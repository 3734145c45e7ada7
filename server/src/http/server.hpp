#pragma once
// The HTTP(S) listener and its connections. Each accepted connection is one
// coroutine on its own strand; a graceful shutdown stops accepting, closes
// idle connections at once and lets every request in progress finish.
//
// Bounds on a connection: everything that is not body payload (the head,
// chunk lines, trailers) must fit the read buffer of max_read_buffer_bytes;
// and ConnectionLimits end a connection that stalls, so neither a slow nor a
// silent client holds a descriptor, or the drain after Ctrl+C, for ever.

#include "core/read_turns.hpp"
#include "core/result.hpp"
#include "http/pipeline.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// The request head's limit, and the read buffer's: a chunk line, its
// extensions or a trailer section larger than this ends the request with
// an error instead of growing the buffer.
constexpr std::size_t request_header_limit = 64 * 1024;
constexpr std::size_t max_read_buffer_bytes = request_header_limit;

// Time limits of one HTTP connection. Progress-based where a transfer may be
// long: a 50 GiB upload on a slow link is fine as long as bytes keep moving.
struct ConnectionLimits {
    // The whole request head must arrive within this time of its first byte.
    std::chrono::milliseconds request_head { std::chrono::seconds(30) };
    // A connection with no request under way (new or kept alive) is closed after this.
    std::chrono::milliseconds idle { std::chrono::seconds(60) };
    // A body read or a reply write that moves no byte for this long ends the connection.
    std::chrono::milliseconds transfer_stall { std::chrono::seconds(60) };
    // Requests of one client address in hand at once (from the parsed head to
    // the reply written); its further requests wait, read no further and use
    // no thread, in the order they came. A client that floods the server over
    // many connections so competes with the others with this many requests,
    // not with all of its connections. A desktop client's web view keeps at
    // most six connections to a server, and a few long transfers beside them.
    std::size_t requests_per_client = 8;
};

class HttpServer {
public:
    // Binds and listens on `endpoint`; the error is the system's text.
    static Result<std::unique_ptr<HttpServer>, std::string> bind(asio::io_context& io, asio::ip::tcp::endpoint endpoint,
        std::shared_ptr<Pipeline const> pipeline, std::shared_ptr<asio::ssl::context> tls, ConnectionLimits limits = {});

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
    HttpServer(asio::io_context& io, std::shared_ptr<Pipeline const> pipeline, std::shared_ptr<asio::ssl::context> tls, ConnectionLimits limits);

    // Registers a just-accepted connection and starts serving it.
    void start_connection(asio::ip::tcp::socket socket);
    void register_connection(std::shared_ptr<Connection> const& connection);
    void unregister_connection(std::uint64_t id);
    // Logs an accept error; see the definition for how often.
    void report_accept_error(boost::system::error_code const& error);

    // After shutdown(): returns once every HTTP connection has ended. Runs on m_drain_strand.
    asio::awaitable<void> drain();
    // Has drain() look at the connections again.
    void wake_drain();

    template<class Stream>
    asio::awaitable<void> run_session(Stream stream, std::shared_ptr<Connection> connection);
    asio::awaitable<void> start_session(asio::ip::tcp::socket socket, std::shared_ptr<Connection> connection);

    asio::io_context& m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<Pipeline const> m_pipeline;
    std::shared_ptr<asio::ssl::context> m_tls;
    ConnectionLimits m_limits;
    // Turns per client address (ConnectionLimits::requests_per_client): the
    // readers' turnstile, keyed here by the address instead of the user.
    ReadTurns m_client_turns;

    std::atomic<bool> m_stopping { false };
    std::mutex m_connections_lock;
    std::map<std::uint64_t, std::shared_ptr<Connection>> m_connections;
    std::uint64_t m_next_connection_id = 1;
    // The drain's look at the connections, its wait and every wake-up of
    // that wait run on this strand, so a connection that ends between the
    // look and the wait still wakes it.
    asio::strand<asio::io_context::executor_type> m_drain_strand;
    asio::steady_timer m_drained;

    // Accept errors since the last one reported at WARN; touched only by serve().
    std::optional<std::chrono::steady_clock::time_point> m_last_accept_warning;
    std::uint64_t m_unreported_accept_errors = 0;
};

// Loads a PEM certificate chain and private key into a server TLS context.
Result<std::shared_ptr<asio::ssl::context>, std::string> load_tls_context(std::string const& cert_path, std::string const& key_path);

} // namespace velmora
