#pragma once
// A pass-through stream layer under the WebSocket stream that notes when the
// transport last accepted bytes. The writer uses it to end a connection whose
// socket write has made no progress for too long (a client that stopped
// reading), without putting any timer on reads.

#include <boost/beast/core/role.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <utility>

namespace velmora {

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

    WriteProgressStream(NextLayer next, WriteProgress* progress)
        : m_next(std::move(next))
        , m_progress(progress)
    {
    }

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    NextLayer& next_layer() noexcept { return m_next; }
    NextLayer const& next_layer() const noexcept { return m_next; }

    template<class MutableBuffers, class Token>
    auto async_read_some(MutableBuffers const& buffers, Token&& token)
    {
        return m_next.async_read_some(buffers, std::forward<Token>(token));
    }

    // A write loop only starts the next partial write after the previous one
    // completed with bytes written, so every start after the first marks progress.
    template<class ConstBuffers, class Token>
    auto async_write_some(ConstBuffers const& buffers, Token&& token)
    {
        m_progress->mark();
        return m_next.async_write_some(buffers, std::forward<Token>(token));
    }

    // The WebSocket stream tears the connection down through these (found by ADL).
    friend void teardown(boost::beast::role_type role, WriteProgressStream& stream, boost::beast::error_code& ec)
    {
        using boost::beast::websocket::teardown;
        teardown(role, stream.m_next, ec);
    }

    template<class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, WriteProgressStream& stream, TeardownHandler&& handler)
    {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.m_next, std::forward<TeardownHandler>(handler));
    }

private:
    NextLayer m_next;
    WriteProgress* m_progress;
};

} // namespace velmora
