#pragma once
// One upgraded WebSocket connection: a reader coroutine (the only reader of
// the socket) and a writer coroutine (the only writer), joined by the
// connection's outgoing queue, both on the connection's strand. A template
// over the transport so plain TCP and TLS share the code.
//
// Bounds: an incoming message over max_incoming_message_bytes ends the
// connection (the WebSocket layer sends close code 1009); the queue's bounds
// end it when the client stops reading; a write that makes no progress for
// write_stall_limit ends it; it ends with a normal close, as at sign-out,
// when the session it was opened with expires; and a peer that sends nothing
// is pinged and ended when it does not answer (RealtimeLimits::idle).

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "core/time_format.hpp"
#include "http/socket_address.hpp"
#include "logging.hpp"
#include "realtime/connection_session.hpp"
#include "realtime/outgoing_queue.hpp"
#include "realtime/write_progress_stream.hpp"
#include "velmora/common/exception_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace velmora {

constexpr std::size_t max_incoming_message_bytes = 1024 * 1024;
constexpr std::chrono::seconds write_stall_limit { 30 };
// The closing handshake (and the opening reply) may take this long before
// the socket is dropped.
constexpr std::chrono::seconds websocket_handshake_limit { 30 };
// A read buffer grown by one large message is given back afterwards.
constexpr std::size_t retained_read_buffer_bytes = 64 * 1024;

// What a realtime connection was opened with: the user, the stored key of the
// session (sign-out closes connections by it) and the session's expiry.
struct RealtimeSession {
    AuthUser user;
    std::string session_key;
    TimeInstant expires_at;
    // The hub's generation before the session was looked up (Hub::generation).
    std::uint64_t generation = 0;
};

// The TCP socket at the bottom of a transport.
inline boost::asio::ip::tcp::socket& transport_socket(boost::asio::ip::tcp::socket& socket) { return socket; }
inline boost::asio::ip::tcp::socket& transport_socket(boost::beast::tcp_stream& stream) { return stream.socket(); }

template<class Stream>
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection<Stream>> {
public:
    // Completes the WebSocket handshake on `stream` (whose executor is the
    // connection's strand) and serves the connection until it ends.
    // `received` holds bytes already read past the upgrade request.
    static void start(Stream stream, boost::beast::http::request<boost::beast::http::empty_body> request, std::string received,
        AppState const& state, RealtimeSession session)
    {
        auto connection = std::shared_ptr<WebSocketConnection>(
            new WebSocketConnection(std::move(stream), std::move(request), std::move(received), session.expires_at));
        std::weak_ptr<WebSocketConnection> weak = connection;
        connection->m_queue = OutgoingQueue::create(connection->executor(), [weak] {
            if (auto self = weak.lock())
                self->end_abruptly();
        });
        connection->m_idle_limit = state.hub->limits().idle;
        connection->m_session.emplace(state, std::move(session.user), std::move(session.session_key), connection->m_queue, session.generation);
        auto executor = connection->executor();
        boost::asio::co_spawn(executor, run(connection), [connection](std::exception_ptr failure) {
            if (!failure)
                return;
            log::error(realtime_log_target, "realtime connection failed",
                { log::display("peer", connection->m_peer), log::text("e", exception_text(failure)) });
            connection->end_abruptly();
        });
    }

private:
    using WebSocket = boost::beast::websocket::stream<WriteProgressStream<Stream>>;

    WebSocketConnection(Stream stream, boost::beast::http::request<boost::beast::http::empty_body> request, std::string received,
        TimeInstant session_expires_at)
        : m_ws(WriteProgressStream<Stream>(std::move(stream), &m_progress, std::move(received)))
        , m_request(std::move(request))
        , m_write_watchdog(m_ws.get_executor())
        , m_session_expires_at(session_expires_at)
        , m_session_expiry(m_ws.get_executor())
    {
        boost::system::error_code ec;
        auto peer = transport_socket(boost::beast::get_lowest_layer(m_ws)).remote_endpoint(ec);
        m_peer = ec ? std::string("unknown") : socket_address_text(peer);
    }

    boost::asio::any_io_executor executor() { return m_ws.get_executor(); }

    static boost::asio::awaitable<void> run(std::shared_ptr<WebSocketConnection> self)
    {
        namespace asio = boost::asio;
        namespace websocket = boost::beast::websocket;
        using namespace boost::asio::experimental::awaitable_operators;

        auto& ws = self->m_ws;
        ws.set_option(websocket::stream_base::timeout { websocket_handshake_limit, websocket::stream_base::none(), false });
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type& reply) {
            reply.erase(boost::beast::http::field::server);
        }));
        ws.read_message_max(max_incoming_message_bytes);
        // One text frame per message, as clients expect.
        ws.auto_fragment(false);
        ws.text(true);

        auto [accept_error] = co_await ws.async_accept(self->m_request, asio::as_tuple(asio::use_awaitable));
        self->m_request = {};
        if (accept_error)
            co_return;
        // From here a silent peer is pinged, and ended when it answers nothing:
        // a socket left open by a vanished or hostile client holds a descriptor.
        ws.set_option(websocket::stream_base::timeout { websocket_handshake_limit, self->m_idle_limit, true });

        self->m_session->open();
        self->arm_session_expiry();
        co_await (self->read_loop() && self->write_loop());
        self->m_session_expiry.cancel();
    }

    // The connection ends as at sign-out when its session expires. A session
    // that outlasts what the clock can hold never expires while we run.
    void arm_session_expiry()
    {
        auto expires_at = m_session_expires_at.to_clock();
        if (!expires_at)
            return;
        m_session_expiry.expires_at(*expires_at);
        std::weak_ptr<WebSocketConnection> weak = this->shared_from_this();
        m_session_expiry.async_wait([weak](boost::system::error_code ec) {
            if (ec)
                return;
            if (auto self = weak.lock())
                self->m_queue->close_normally();
        });
    }

    boost::asio::awaitable<void> read_loop()
    {
        namespace asio = boost::asio;
        // However the reading ends, the writer must learn that nothing more
        // comes from this side, or it would wait for ever.
        struct FinishQueue {
            OutgoingQueue& queue;
            ~FinishQueue() { queue.finish(); }
        } finish_queue { *m_queue };

        boost::beast::flat_buffer buffer;
        try {
            for (;;) {
                auto ec = std::get<0>(co_await m_ws.async_read(buffer, asio::as_tuple(asio::use_awaitable)));
                // A close frame, the end of the stream and read errors all end the connection.
                if (ec)
                    break;
                // Binary frames are ignored; ping and pong are answered by the WebSocket layer.
                bool const text = m_ws.got_text();
                if (text) {
                    auto const data = buffer.data();
                    co_await m_session->handle_text(std::string_view(static_cast<char const*>(data.data()), data.size()));
                }
                buffer.consume(buffer.size());
                if (buffer.capacity() > retained_read_buffer_bytes)
                    buffer.shrink_to_fit();
                // The WebSocket layer answers a close frame inside the next
                // read, ahead of anything still queued: the replies to this
                // frame go out first. A client that does not read them is
                // ended by the write-stall limit, which releases this wait.
                if (text)
                    co_await m_queue->flushed();
            }
        } catch (std::exception const& error) {
            // Only resource exhaustion gets here; the connection ends like a broken one.
            log::error(realtime_log_target, "realtime frame failed", { log::text("e", error.what()) });
            end_abruptly();
        }
        m_session->close();
    }

    boost::asio::awaitable<void> write_loop()
    {
        namespace asio = boost::asio;
        namespace websocket = boost::beast::websocket;
        for (;;) {
            auto next = co_await m_queue->next();
            if (next.kind == OutgoingQueue::Next::Kind::Text) {
                begin_write();
                auto ec = std::get<0>(co_await m_ws.async_write(asio::buffer(*next.text), asio::as_tuple(asio::use_awaitable)));
                m_writing = false;
                if (ec)
                    break;
                m_queue->written();
                continue;
            }
            if (next.kind == OutgoingQueue::Next::Kind::CloseNormally && m_ws.is_open()) {
                begin_write();
                // The reader sees the peer's answer (or the handshake limit) and ends the connection.
                websocket::close_reason reason(websocket::close_code::normal);
                if (next.text)
                    reason.reason = *next.text;
                (void)co_await m_ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
                m_writing = false;
            }
            if (next.kind == OutgoingQueue::Next::Kind::Abort)
                end_abruptly();
            break;
        }
        m_queue->writer_gone();
        // Every path out of the loop has cleared m_writing, so the cancelled watchdog stands down.
        m_write_watchdog.cancel();
    }

    void begin_write()
    {
        m_writing = true;
        m_progress.mark();
        if (!m_watchdog_armed)
            arm_watchdog();
    }

    // Armed only while writes happen, so an idle connection has no pending timer work.
    void arm_watchdog()
    {
        m_watchdog_armed = true;
        m_write_watchdog.expires_at(m_progress.last + write_stall_limit);
        std::weak_ptr<WebSocketConnection> weak = this->shared_from_this();
        m_write_watchdog.async_wait([weak](boost::system::error_code) {
            if (auto self = weak.lock())
                self->check_write_progress();
        });
    }

    void check_write_progress()
    {
        m_watchdog_armed = false;
        if (!m_writing)
            return;
        if (std::chrono::steady_clock::now() - m_progress.last >= write_stall_limit) {
            end_abruptly();
            return;
        }
        arm_watchdog();
    }

    // Drops the transport: the pending read and write fail, and the reader's
    // close path runs as for a broken connection. The pending operations are
    // cancelled first: Wine neither shuts down nor closes a socket under a
    // send that is still waiting for room, so without it a stalled client
    // would stay connected, its queue held, for as long as it kept still.
    void end_abruptly()
    {
        boost::system::error_code ignored;
        auto& socket = transport_socket(boost::beast::get_lowest_layer(m_ws));
        socket.cancel(ignored);
        socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
        socket.close(ignored);
    }

    WriteProgress m_progress;
    WebSocket m_ws;
    boost::beast::http::request<boost::beast::http::empty_body> m_request;
    std::shared_ptr<OutgoingQueue> m_queue;
    std::optional<ConnectionSession> m_session;
    boost::asio::steady_timer m_write_watchdog;
    bool m_writing = false;
    bool m_watchdog_armed = false;
    TimeInstant m_session_expires_at;
    std::chrono::milliseconds m_idle_limit { 0 };
    boost::asio::system_timer m_session_expiry;
    std::string m_peer; // address:port, for the log of a failed connection
};

} // namespace velmora
