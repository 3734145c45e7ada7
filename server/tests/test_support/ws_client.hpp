#pragma once
// A small blocking WebSocket client for black-box tests, on Beast. Every
// operation runs the client's own io_context for at most its timeout, so no
// test can hang on the server. A read that times out stays pending and is
// picked up by the next read.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::test {

// The connection ended while a message was awaited.
struct WsClosed : std::runtime_error {
    explicit WsClosed(boost::beast::error_code code, std::optional<boost::beast::websocket::close_reason> reason)
        : std::runtime_error("websocket closed: " + code.message())
        , error(code)
        , close_reason(std::move(reason))
    {
    }
    boost::beast::error_code error;
    // Set when the server sent a close frame.
    std::optional<boost::beast::websocket::close_reason> close_reason;
};

struct WsConnectOptions {
    std::chrono::milliseconds timeout { 5000 };
    // A small receive buffer makes a client that does not read stall the server sooner.
    std::optional<int> receive_buffer_bytes;
};

class WsClient {
public:
    // Opens a WebSocket to 127.0.0.1:`port` at `target` ("/api/realtime?token=…");
    // throws std::runtime_error when that fails or times out.
    static std::unique_ptr<WsClient> connect(unsigned short port, std::string const& target, WsConnectOptions const& options = {})
    {
        namespace asio = boost::asio;
        auto client = std::unique_ptr<WsClient>(new WsClient());
        auto& socket = client->m_ws.next_layer().socket();
        socket.open(asio::ip::tcp::v4());
        if (options.receive_buffer_bytes)
            socket.set_option(asio::socket_base::receive_buffer_size(*options.receive_buffer_bytes));
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);

        std::optional<boost::beast::error_code> connected;
        client->m_ws.next_layer().async_connect(endpoint, [&](boost::beast::error_code ec) { connected = ec; });
        client->run_until([&] { return connected.has_value(); }, options.timeout);
        if (!connected || *connected)
            throw std::runtime_error("websocket connect failed");

        std::optional<boost::beast::error_code> upgraded;
        client->m_ws.async_handshake(client->m_upgrade_reply, "127.0.0.1:" + std::to_string(port), target,
            [&](boost::beast::error_code ec) { upgraded = ec; });
        client->run_until([&] { return upgraded.has_value(); }, options.timeout);
        if (!upgraded)
            throw std::runtime_error("websocket handshake timed out");
        if (*upgraded)
            throw std::runtime_error("websocket handshake failed: " + upgraded->message() + " (status "
                + std::to_string(client->m_upgrade_reply.result_int()) + ")");
        return client;
    }

    ~WsClient()
    {
        boost::beast::error_code ignored;
        m_ws.next_layer().socket().close(ignored);
    }

    // The server's 101 reply.
    boost::beast::websocket::response_type const& upgrade_reply() const { return m_upgrade_reply; }

    void send(std::string const& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        write(text, true, timeout);
    }
    void send_binary(std::string const& bytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        write(bytes, false, timeout);
    }

    // The next text message, or nothing when none arrives within `timeout`.
    // Binary messages are skipped. Throws WsClosed when the connection ended.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!m_read_pending) {
                m_read_pending = true;
                m_read_result.reset();
                m_ws.async_read(m_buffer, [this](boost::beast::error_code ec, std::size_t) {
                    m_read_pending = false;
                    m_read_result = ec;
                });
            }
            run_until([this] { return m_read_result.has_value(); }, deadline - std::chrono::steady_clock::now());
            if (!m_read_result)
                return std::nullopt;
            auto ec = *std::exchange(m_read_result, std::nullopt);
            if (ec) {
                std::optional<boost::beast::websocket::close_reason> reason;
                if (ec == boost::beast::websocket::error::closed)
                    reason = m_ws.reason();
                throw WsClosed(ec, reason);
            }
            auto text = boost::beast::buffers_to_string(m_buffer.data());
            m_buffer.consume(m_buffer.size());
            if (m_ws.got_text())
                return text;
        }
    }

    // The next text message; throws std::runtime_error when none arrives in time.
    std::string expect(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        auto text = read(timeout);
        if (!text)
            throw std::runtime_error("no websocket message within the timeout");
        return *text;
    }

    // Reads (and drops) messages until the connection ends; the WsClosed, or
    // nothing when it is still open after `timeout`.
    std::optional<WsClosed> wait_closed(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        try {
            while (std::chrono::steady_clock::now() < deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                (void)read(std::max(left, std::chrono::milliseconds(1)));
            }
        } catch (WsClosed const& closed) {
            return closed;
        }
        return std::nullopt;
    }

    // Starts the closing handshake and waits for it.
    void close(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        auto closed = std::make_shared<std::optional<boost::beast::error_code>>();
        m_ws.async_close(boost::beast::websocket::close_code::normal, [closed](boost::beast::error_code ec) { *closed = ec; });
        run_until([&] { return closed->has_value(); }, timeout);
    }

private:
    WsClient()
        : m_ws(m_io)
    {
    }

    void write(std::string const& payload, bool text, std::chrono::milliseconds timeout)
    {
        m_ws.text(text);
        // Shared, so a write abandoned on timeout completes harmlessly later.
        auto written = std::make_shared<std::optional<boost::beast::error_code>>();
        m_ws.async_write(boost::asio::buffer(payload), [written](boost::beast::error_code ec, std::size_t) { *written = ec; });
        run_until([&] { return written->has_value(); }, timeout);
        if (!*written)
            throw std::runtime_error("websocket write timed out");
        if (**written)
            throw std::runtime_error("websocket write failed: " + (*written)->message());
    }

    template<class Done, class Duration>
    void run_until(Done done, Duration timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (m_io.stopped())
                m_io.restart();
            m_io.run_one_until(deadline);
        }
    }

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::websocket::response_type m_upgrade_reply;
    boost::beast::flat_buffer m_buffer;
    bool m_read_pending = false;
    std::optional<boost::beast::error_code> m_read_result;
};

} // namespace velmora::test
