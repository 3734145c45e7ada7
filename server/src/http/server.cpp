#include "http/server.hpp"

#include "auth/client_info.hpp"
#include "core/blocking.hpp"
#include "core/os_file.hpp"
#include "http/socket_address.hpp"
#include "http/socket_calls.hpp"
#include "http/takeover.hpp"
#include "logging.hpp"
#include "velmora/common/exception_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>


namespace velmora {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto tls_handshake_timeout = 30s;
constexpr auto accept_error_pause = 1s;
// Connections taken from the backlog without waiting, after each awaited
// accept: enough to empty it under a flood, few enough that the acceptor's
// strand gives way to the connections it started.
constexpr std::size_t accepts_per_turn = 64;
// Accept errors (running out of descriptors, say) come in bursts; the
// operator hears of the first at once and then once a minute at most.
constexpr auto accept_warning_interval = 60s;
constexpr std::size_t body_chunk_size = 64 * 1024;
// The most one socket read asks for.
constexpr std::size_t socket_read_size = 64 * 1024;
// A streamed reply's piece goes out in writes (chunks) of at most this
// much: each write ends a turn of the network thread, so the other
// connections' short answers pass between them rather than after a whole
// piece has gone through the loopback.
constexpr std::size_t streamed_write_bytes = 64 * 1024;

// What shutdown() needs of a live connection: whether it is between
// requests, and a way to cancel its pending read on its own strand.
struct HttpServer::Connection {
    std::uint64_t id = 0;
    asio::any_io_executor executor;
    bool idle = true;                  // touched only on `executor`
    std::function<void()> cancel_read; // touched only on `executor`
};

HttpServer::HttpServer(asio::io_context& io, std::shared_ptr<Pipeline const> pipeline, std::shared_ptr<asio::ssl::context> tls,
    ConnectionLimits limits)
    : m_io(io)
    , m_acceptor(asio::make_strand(io))
    , m_pipeline(std::move(pipeline))
    , m_tls(std::move(tls))
    , m_limits(limits)
    , m_client_turns(limits.requests_per_client)
    , m_drain_strand(asio::make_strand(io))
    , m_drained(m_drain_strand)
{
}

Result<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(asio::io_context& io, tcp::endpoint endpoint,
    std::shared_ptr<Pipeline const> pipeline, std::shared_ptr<asio::ssl::context> tls, ConnectionLimits limits)
{
    std::unique_ptr<HttpServer> server(new HttpServer(io, std::move(pipeline), std::move(tls), limits));
    boost::system::error_code ec;
    server->m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        server->m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && endpoint.address().is_v6())
        server->m_acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec)
        server->m_acceptor.bind(endpoint, ec);
    if (!ec)
        server->m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return ec.message();
    return server;
}

Result<tcp::endpoint, std::string> HttpServer::local_endpoint() const
{
    boost::system::error_code ec;
    auto endpoint = m_acceptor.local_endpoint(ec);
    if (ec)
        return ec.message();
    return endpoint;
}

void HttpServer::register_connection(std::shared_ptr<Connection> const& connection)
{
    std::lock_guard lock(m_connections_lock);
    connection->id = m_next_connection_id++;
    m_connections.emplace(connection->id, connection);
}

void HttpServer::unregister_connection(std::uint64_t id)
{
    std::lock_guard lock(m_connections_lock);
    m_connections.erase(id);
    if (m_connections.empty() && m_stopping)
        wake_drain();
}

void HttpServer::wake_drain()
{
    asio::post(m_drain_strand, [this] { m_drained.cancel(); });
}

void HttpServer::shutdown()
{
    if (m_stopping.exchange(true))
        return;
    asio::post(m_acceptor.get_executor(), [this] {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
    });
    std::lock_guard lock(m_connections_lock);
    for (auto const& [id, connection] : m_connections) {
        asio::post(connection->executor, [connection] {
            if (connection->idle && connection->cancel_read)
                connection->cancel_read();
        });
    }
    if (m_connections.empty())
        wake_drain();
}

void HttpServer::report_accept_error(boost::system::error_code const& error)
{
    log::error(log::serve_target, "accept error: " + error.message());
    auto const now = std::chrono::steady_clock::now();
    if (m_last_accept_warning && now - *m_last_accept_warning < accept_warning_interval) {
        ++m_unreported_accept_errors;
        return;
    }
    log::warn(log::server_target, "accept error: " + error.message(),
        { log::display("unreported_since_last", std::to_string(m_unreported_accept_errors)) });
    m_last_accept_warning = now;
    m_unreported_accept_errors = 0;
}

void HttpServer::start_connection(tcp::socket socket)
{
    auto connection = std::make_shared<Connection>();
    connection->executor = socket.get_executor();
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    register_connection(connection);
    // A fault in one connection (an exception from a handler, a parser or
    // an allocation) ends that connection only: its coroutine frame is
    // gone by now, which closed its socket and unregistered it.
    asio::co_spawn(connection->executor, start_session(std::move(socket), connection),
        [peer = peer_error ? std::string("unknown") : socket_address_text(peer)](std::exception_ptr failure) {
            if (failure)
                log::error(log::http_target, "connection failed", { log::display("peer", peer), log::text("e", exception_text(failure)) });
        });
}

asio::awaitable<void> HttpServer::serve()
{
    // The accepts below must never block a network thread.
    boost::system::error_code non_blocking_error;
    m_acceptor.non_blocking(true, non_blocking_error);
    std::size_t const batch = non_blocking_error ? 0 : accepts_per_turn;
    while (!m_stopping) {
        auto [ec, socket] = co_await m_acceptor.async_accept(asio::make_strand(m_io), asio::as_tuple(asio::use_awaitable));
        if (m_stopping)
            break;
        if (ec) {
            if (ec == asio::error::connection_refused || ec == asio::error::connection_aborted || ec == asio::error::connection_reset)
                continue;
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                break;
            report_accept_error(ec);
            asio::steady_timer pause(co_await asio::this_coro::executor, accept_error_pause);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        start_connection(std::move(socket));
        // Each awaited accept waits its turn behind every handler the
        // network threads have queued, so one client that connects again and
        // again would keep everyone else's new connections waiting in the
        // backlog. What is already there is taken at once instead.
        for (std::size_t taken = 0; taken < batch && !m_stopping; ++taken) {
            tcp::socket next(asio::make_strand(m_io));
            boost::system::error_code accept_error;
            m_acceptor.accept(next, accept_error);
            if (accept_error)
                break;
            start_connection(std::move(next));
        }
    }

    co_await asio::co_spawn(m_drain_strand, drain(), asio::use_awaitable);
}

asio::awaitable<void> HttpServer::drain()
{
    // The look and the wait below are one turn of the strand, and a
    // connection's ending wakes the wait with a turn of its own: it comes
    // after the wait has begun, never between the two, where it would be
    // lost and the server would never stop.
    while (true) {
        {
            std::lock_guard lock(m_connections_lock);
            if (m_connections.empty())
                co_return;
        }
        m_drained.expires_at(asio::steady_timer::time_point::max());
        co_await m_drained.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

namespace {

using Parser = http::request_parser<http::buffer_body>;

// Feeds the parser from `buffer`, reading more from the socket while it asks
// for more, until `done()` holds. The parser runs here, inside the
// connection's coroutine, rather than inside a composed read: whatever it
// throws then ends this connection, never an I/O thread. Each socket read
// must complete by the deadline `deadline()` gives for it.
template<class Stream, class Done, class Deadline>
asio::awaitable<beast::error_code> feed_parser(Stream& stream, beast::flat_buffer& buffer, Parser& parser, Done done, Deadline deadline)
{
    auto& transport = beast::get_lowest_layer(stream);
    for (;;) {
        if (buffer.size() > 0) {
            beast::error_code ec;
            auto used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec == http::error::need_buffer)
                co_return beast::error_code {};
            if (ec && ec != http::error::need_more)
                co_return ec;
            if (done())
                co_return beast::error_code {};
            if (!ec && used > 0)
                continue;
        }
        // A full buffer that the parser cannot use: framing larger than the bound.
        auto const size = beast::read_size(buffer, socket_read_size);
        if (size == 0)
            co_return http::error::buffer_overflow;
        transport.expires_at(deadline());
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(size), asio::as_tuple(asio::use_awaitable));
        transport.expires_never();
        buffer.commit(n);
        if (ec == asio::error::eof) {
            if (!parser.got_some())
                co_return http::error::end_of_stream;
            ec = {};
            parser.put_eof(ec);
            co_return ec ? ec : beast::error_code(http::error::partial_message);
        }
        if (ec)
            co_return ec;
    }
}

// Reads a request head. Until its first byte the connection is idle; from
// then on the whole head must arrive within the head limit.
template<class Stream>
asio::awaitable<beast::error_code> read_request_head(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
    ConnectionLimits const& limits, std::atomic<bool> const& stopping)
{
    using Clock = std::chrono::steady_clock;
    auto const idle_deadline = Clock::now() + limits.idle;
    std::optional<Clock::time_point> head_deadline;
    if (buffer.size() > 0)
        head_deadline = Clock::now() + limits.request_head;
    if (stopping && !head_deadline)
        co_return asio::error::operation_aborted;
    co_return co_await feed_parser(
        stream, buffer, parser, [&] { return parser.is_header_done(); },
        [&] {
            if (!head_deadline && (buffer.size() > 0 || parser.got_some()))
                head_deadline = Clock::now() + limits.request_head;
            return head_deadline.value_or(idle_deadline);
        });
}

// Reads the request body through Beast's buffer_body parser, on demand.
template<class Stream>
class ParserBodySource final : public BodySource {
public:
    ParserBodySource(Stream& stream, beast::flat_buffer& buffer, Parser& parser, ConnectionLimits const& limits)
        : m_stream(stream)
        , m_buffer(buffer)
        , m_parser(parser)
        , m_limits(limits)
    {
    }

    asio::awaitable<Result<std::string, BodyReadError>> read_all(std::uint64_t limit) override
    {
        if (auto length = content_length(); length && *length > limit)
            co_return BodyReadError { BodyReadError::Kind::TooLarge, std::string(length_limit_detail) };
        std::string body;
        // Sized once when the length is known (it is within the limit):
        // grown by doubling, a large body would briefly take three times its size.
        if (auto length = content_length())
            body.reserve(static_cast<std::size_t>(*length));
        while (!finished()) {
            auto piece_result = co_await read_some();
            auto piece = CO_TRY(std::move(piece_result));
            if (body.size() + piece.size() > limit)
                co_return BodyReadError { BodyReadError::Kind::TooLarge, std::string(length_limit_detail) };
            body += piece;
        }
        // Moved: a copy into the result would hold a large body twice.
        co_return std::move(body);
    }

    asio::awaitable<Result<std::string, BodyReadError>> read_some() override
    {
        if (m_parser.is_done())
            co_return std::string();
        if (!m_sent_continue) {
            m_sent_continue = true;
            auto expect = m_parser.get()[http::field::expect];
            if (beast::iequals(expect, "100-continue")) {
                static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
                auto& transport = beast::get_lowest_layer(m_stream);
                transport.expires_after(m_limits.transfer_stall);
                auto [ec, n] = co_await asio::async_write(m_stream, asio::buffer(continue_line.data(), continue_line.size()), asio::as_tuple(asio::use_awaitable));
                transport.expires_never();
                if (ec)
                    co_return BodyReadError { BodyReadError::Kind::Failed, ec.message() };
            }
        }
        // Socket reads take what the buffer has room for, and a buffer sized
        // for the head alone would read a large body 512 bytes at a time.
        m_buffer.reserve(socket_read_size);
        std::string chunk(body_chunk_size, '\0');
        m_parser.get().body().data = chunk.data();
        m_parser.get().body().size = chunk.size();
        m_parser.eager(true);
        // Progress-based: each socket read may take up to the stall limit.
        auto ec = co_await feed_parser(
            m_stream, m_buffer, m_parser, [this] { return m_parser.is_done(); },
            [this] { return std::chrono::steady_clock::now() + m_limits.transfer_stall; });
        m_parser.get().body().data = nullptr;
        if (ec) {
            m_failed = true;
            if (ec == http::error::body_limit)
                co_return BodyReadError { BodyReadError::Kind::TooLarge, std::string(length_limit_detail) };
            co_return BodyReadError { BodyReadError::Kind::Failed, ec.message() };
        }
        chunk.resize(chunk.size() - m_parser.get().body().size);
        co_return chunk;
    }

    std::optional<std::uint64_t> content_length() const override
    {
        auto length = m_parser.content_length();
        if (!length)
            return std::nullopt;
        return static_cast<std::uint64_t>(*length);
    }

    bool finished() const override { return m_parser.is_done() && !m_failed; }
    bool failed() const { return m_failed; }

private:
    Stream& m_stream;
    beast::flat_buffer& m_buffer;
    Parser& m_parser;
    ConnectionLimits const& m_limits;
    bool m_sent_continue = false;
    bool m_failed = false;
};

Request make_request_from(Parser& parser, std::optional<asio::ip::address> peer)
{
    auto& message = parser.get();
    Request request;
    request.method = message.method();
    request.method_text = std::string(message.method_string());
    request.target = std::string(message.target());
    split_target(request);
    request.version = message.version();
    for (auto const& field : message.base())
        request.headers.insert(field.name_string(), field.value());
    request.peer = std::move(peer);
    return request;
}

// Writes a reply piece by piece; each piece may take up to the stall limit,
// so a client that stops reading a long download is let go.
template<class Stream, class Body>
asio::awaitable<boost::system::error_code> write_message(Stream& stream, http::response<Body>& response, bool head_only,
    ConnectionLimits const& limits)
{
    http::response_serializer<Body> serializer(response);
    serializer.split(head_only);
    auto& transport = beast::get_lowest_layer(stream);
    while (!(head_only ? serializer.is_header_done() : serializer.is_done())) {
        transport.expires_after(limits.transfer_stall);
        auto [ec, n] = co_await http::async_write_some(stream, serializer, asio::as_tuple(asio::use_awaitable));
        transport.expires_never();
        if (ec)
            co_return ec;
    }
    co_return boost::system::error_code {};
}

// Sets content-length unless the handler already did: Beast moves a field
// that is set again to the end, and download replies fix their header order.
template<class Body>
void prepare_length(http::response<Body>& response)
{
    if (response.find(http::field::content_length) == response.end())
        response.prepare_payload();
}

// Writes a streamed reply: the head, then each piece the stream makes, as a
// chunk over HTTP/1.1 and bare over HTTP/1.0 (whose connection the caller
// closes after it). The next piece is asked for only once the last is in the
// socket; each write may take up to the stall limit. A stream that fails
// leaves the body without its end, and the caller closes the connection.
template<class Stream>
asio::awaitable<boost::system::error_code> write_streamed_reply(Stream& stream, Reply& reply, unsigned version, bool keep_alive,
    bool head_only, ConnectionLimits const& limits)
{
    http::response<http::empty_body> response(reply.status, version);
    for (auto const& field : reply.headers)
        response.insert(field.name_string(), field.value());
    bool const chunked = version >= 11;
    response.keep_alive(keep_alive && chunked);
    if (chunked)
        response.chunked(true);
    auto head_error = co_await write_message(stream, response, true, limits);
    if (head_error || head_only)
        co_return head_error;
    auto const cut_short = boost::system::errc::make_error_code(boost::system::errc::io_error);
    auto& transport = beast::get_lowest_layer(stream);
    for (;;) {
        std::optional<Result<std::string>> made;
        try {
            made.emplace(co_await reply.stream->next());
        } catch (...) {
            log::error(log::http_target, "streamed reply failed", { log::text("e", exception_text(std::current_exception())) });
            co_return cut_short;
        }
        if (!*made) {
            log::error(log::http_target, "streamed reply failed",
                { log::display("code", std::string((*made).error().code())), log::text("e", (*made).error().message()) });
            co_return cut_short;
        }
        std::string_view const piece = **made;
        if (piece.empty())
            break;
        for (std::size_t at = 0; at < piece.size(); at += streamed_write_bytes) {
            auto const slice = asio::buffer(piece.substr(at, streamed_write_bytes));
            transport.expires_after(limits.transfer_stall);
            auto [ec, n] = chunked ? co_await asio::async_write(stream, http::make_chunk(slice), asio::as_tuple(asio::use_awaitable))
                                   : co_await asio::async_write(stream, slice, asio::as_tuple(asio::use_awaitable));
            transport.expires_never();
            if (ec)
                co_return ec;
        }
    }
    if (!chunked)
        co_return boost::system::error_code {};
    transport.expires_after(limits.transfer_stall);
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
    transport.expires_never();
    co_return ec;
}

template<class Stream>
asio::awaitable<boost::system::error_code> write_reply(Stream& stream, Reply& reply, unsigned version, bool keep_alive, bool head_only,
    ConnectionLimits const& limits)
{
    if (reply.stream)
        co_return co_await write_streamed_reply(stream, reply, version, keep_alive, head_only, limits);
    if (reply.file) {
        http::response<http::file_body> response(reply.status, version);
        for (auto const& field : reply.headers)
            response.insert(field.name_string(), field.value());
        beast::error_code ec;
        // Beast takes the path as UTF-8 (UTF-16 on Windows from there).
        response.body().open(os::path_text(reply.file->path).c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            response.keep_alive(keep_alive);
            prepare_length(response);
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                // Plain TCP: the head through Beast, the body by the kernel.
                auto head_error = co_await write_message(stream, response, true, limits);
                if (head_error || head_only)
                    co_return head_error;
                co_return co_await send_file_body(stream, response.body().file(), response.body().size(), limits,
                    reply.file->verify);
            }
            // Through TLS the file goes out whole from Beast: checked first.
            if (reply.file->verify && !head_only) {
                auto checking = run_blocking(reply.file->verify);
                if (!co_await std::move(checking))
                    co_return boost::system::errc::make_error_code(boost::system::errc::io_error);
            }
            co_return co_await write_message(stream, response, head_only, limits);
        }
        // The file vanished between the handler's check and now.
        Reply fallback = error_reply(ApiError::Io(ec.message()));
        for (auto const& field : reply.headers) {
            if (field.name() != http::field::content_type && field.name() != http::field::content_disposition && field.name() != http::field::content_length)
                fallback.headers.insert(field.name_string(), field.value());
        }
        reply = std::move(fallback);
    }
    http::response<http::string_body> response(reply.status, version);
    for (auto const& field : reply.headers)
        response.insert(field.name_string(), field.value());
    response.body() = std::move(reply.body);
    response.keep_alive(keep_alive);
    prepare_length(response);
    co_return co_await write_message(stream, response, head_only, limits);
}

template<class Stream>
void close_stream(Stream& stream)
{
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream).socket();
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

} // namespace

template<class Stream>
asio::awaitable<void> HttpServer::run_session(Stream stream, std::shared_ptr<Connection> connection)
{
    beast::flat_buffer buffer(max_read_buffer_bytes);
    std::optional<asio::ip::address> peer;
    {
        boost::system::error_code ec;
        auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(ec);
        if (!ec)
            peer = remote.address();
    }
    connection->cancel_read = [&stream] { beast::get_lowest_layer(stream).cancel(); };

    while (!m_stopping) {
        connection->idle = true;
        Parser parser;
        parser.header_limit(request_header_limit);
        parser.body_limit(max_streamed_body_bytes);
        auto read_error = co_await read_request_head(stream, buffer, parser, m_limits, m_stopping);
        connection->idle = false;
        if (read_error)
            break;

        Request request = make_request_from(parser, peer);
        request.client_gone = [fd = beast::get_lowest_layer(stream).socket().native_handle()] { return peer_hung_up(fd); };
        auto body = std::make_shared<ParserBodySource<Stream>>(stream, buffer, parser, m_limits);
        request.body = body;
        bool head_only = request.method == http::verb::head;

        // Held from here until the reply is written (or the connection is
        // handed over): the client's turn (ConnectionLimits::requests_per_client).
        auto taking = m_client_turns.take("client:" + client_address(request).value_or("unknown"));
        std::optional<ReadTurns::Turn> turn;
        turn.emplace(co_await std::move(taking));

        Reply reply = co_await m_pipeline->handle(request);

        if (reply.takeover) {
            turn.reset();
            http::request<http::empty_body> head(parser.get().base());
            std::string received = beast::buffers_to_string(buffer.data());
            connection->cancel_read = nullptr;
            unregister_connection(connection->id);
            reply.takeover->take_over(std::move(stream), std::move(head), std::move(received));
            co_return;
        }

        // An unread body would be taken for the next request: close instead.
        // A streamed body without chunks ends with the connection (HTTP/1.0).
        bool keep_alive = parser.get().keep_alive() && body->finished() && !m_stopping && !(reply.stream && request.version < 11);
        auto write_error = co_await write_reply(stream, reply, request.version, keep_alive, head_only, m_limits);
        turn.reset();
        if (write_error || !keep_alive)
            break;
    }
    connection->cancel_read = nullptr;
    close_stream(stream);
}

asio::awaitable<void> HttpServer::start_session(tcp::socket socket, std::shared_ptr<Connection> connection)
{
    // However the session ends (also by an exception), the drain stops waiting for it.
    struct Unregister {
        HttpServer& server;
        std::uint64_t id;
        ~Unregister() { server.unregister_connection(id); }
    } unregister { *this, connection->id };

    beast::tcp_stream stream(std::move(socket));
    if (!m_tls) {
        co_await run_session(std::move(stream), connection);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(stream), *m_tls);
    connection->cancel_read = [&tls_stream] { beast::get_lowest_layer(tls_stream).cancel(); };
    beast::get_lowest_layer(tls_stream).expires_after(tls_handshake_timeout);
    auto [ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    beast::get_lowest_layer(tls_stream).expires_never();
    connection->cancel_read = nullptr;
    if (ec) {
        close_stream(tls_stream);
        co_return;
    }
    co_await run_session(std::move(tls_stream), connection);
}

Result<std::shared_ptr<asio::ssl::context>, std::string> load_tls_context(std::string const& cert_path, std::string const& key_path)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3
        | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    boost::system::error_code ec;
    context->use_certificate_chain_file(cert_path, ec);
    if (ec)
        return "loading TLS certificate " + cert_path + ": " + ec.message();
    context->use_private_key_file(key_path, asio::ssl::context::pem, ec);
    if (ec)
        return "loading TLS key " + key_path + ": " + ec.message();
    return context;
}

} // namespace velmora
