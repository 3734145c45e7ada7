#pragma once
// A pass-through stream layer under the WebSocket stream that notes when the
// transport last accepted bytes. The writer uses it to end a connection whose
// socket write has made no progress for too long (a client that stopped
// reading), without putting any timer on reads.
//
// It also hands out first the bytes the HTTP session had read past the
// upgrade request: a client may send its first frames in the same packet.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora {

// How long the TLS close_notify exchange after a closing handshake may take.
constexpr std::chrono::milliseconds tls_close_notify_limit { 500 };

// When the transport last took bytes from a write in progress.
struct WriteProgress {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    void mark() { last = std::chrono::steady_clock::now(); }
};

template<class NextLayer>
class WriteProgressStream {
public:
    using executor_type = typename NextLayer::executor_type;
    using next_layer_type = NextLayer;

    // `received`: bytes already read from `next` that the next reads give first.
    WriteProgressStream(NextLayer next, WriteProgress* progress, std::string received = {})
        : m_next(std::move(next))
        , m_progress(progress)
        , m_received(std::move(received))
    {
    }

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    NextLayer& next_layer() noexcept { return m_next; }
    NextLayer const& next_layer() const noexcept { return m_next; }

    template<class MutableBuffers, class Token>
    auto async_read_some(MutableBuffers const& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, MutableBuffers const& target) {
                if (m_received.empty()) {
                    m_next.async_read_some(target, std::move(handler));
                    return;
                }
                auto const copied = boost::asio::buffer_copy(target, boost::asio::buffer(m_received));
                m_received.erase(0, copied);
                // Completed as a socket read would be: later, never inside this call.
                auto executor = boost::asio::get_associated_executor(handler, m_next.get_executor());
                boost::asio::post(executor, boost::beast::bind_front_handler(std::move(handler), boost::beast::error_code {}, copied));
            },
            token, buffers);
    }

    // A write loop only starts the next partial write after the previous one
    // completed with bytes written, so every start after the first marks progress.
    template<class ConstBuffers, class Token>
    auto async_write_some(ConstBuffers const& buffers, Token&& token)
    {
        m_progress->mark();
        return m_next.async_write_some(buffers, std::forward<Token>(token));
    }

    // The WebSocket stream tears the connection down through these (found by
    // ADL) once the closing handshake is over. Over plain TCP the server
    // closes the connection at once, as RFC 6455 has the server do, instead of
    // waiting for the client to close first: a client that never does would
    // hold the connection, and its departure, until a timeout. Over TLS the
    // close_notify exchange runs, bounded by tls_close_notify_limit.
    friend void teardown(boost::beast::role_type role, WriteProgressStream& stream, boost::beast::error_code& ec)
    {
        if constexpr (plain_transport) {
            stream.close_transport();
            ec = {};
        } else {
            using boost::beast::websocket::teardown;
            teardown(role, stream.m_next, ec);
        }
    }

    template<class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, WriteProgressStream& stream, TeardownHandler&& handler)
    {
        if constexpr (plain_transport) {
            stream.close_transport();
            auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
            boost::asio::post(executor, boost::beast::bind_front_handler(std::forward<TeardownHandler>(handler), boost::beast::error_code {}));
        } else {
            boost::beast::get_lowest_layer(stream.m_next).expires_after(tls_close_notify_limit);
            using boost::beast::websocket::async_teardown;
            async_teardown(role, stream.m_next, std::forward<TeardownHandler>(handler));
        }
    }

private:
    // A bare socket; otherwise a TLS stream over a beast::tcp_stream.
    static constexpr bool plain_transport = std::is_same_v<NextLayer, boost::asio::ip::tcp::socket>;

    void close_transport()
    {
        boost::beast::error_code ignored;
        m_next.shutdown(boost::asio::socket_base::shutdown_both, ignored);
        m_next.close(ignored);
    }

    NextLayer m_next;
    WriteProgress* m_progress;
    std::string m_received;
};

} // namespace velmora
