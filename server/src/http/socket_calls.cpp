/*
 * Holds back the end of a file until its content check passes. The constructor starts the check on
 * the blocking pool; wait_at polls its shared result. A pass raises sendable() to the full size,
 * so senders read it after each wait.
 */
#include "http/socket_calls.hpp"

#include "core/blocking.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace velmora {

namespace asio = boost::asio;

SendVerdict::SendVerdict(std::function<bool()> const& verify, std::uint64_t size)
    : m_size(size)
    , m_sendable(size)
{
    if (!verify)
        return;
    m_verdict = std::make_shared<std::atomic<int>>(0);
    // The task owns copies of both, so it can outlive a send that ended early.
    asio::post(blocking_pool(), [verdict = m_verdict, verify] { verdict->store(verify() ? 1 : 2); });
    // Of 100 KiB, 36 may go at once; std::min gives 0 for files under 64 KiB, where subtracting
    // would wrap.
    m_sendable = size - std::min(size, verified_tail_bytes);
}

asio::awaitable<boost::system::error_code> SendVerdict::wait_at(std::uint64_t offset, asio::steady_timer& timer,
    std::chrono::milliseconds limit)
{
    if (!m_verdict || offset < m_sendable)
        co_return boost::system::error_code {};
    auto const waiting_since = std::chrono::steady_clock::now();
    while (m_verdict->load() == 0) {
        if (std::chrono::steady_clock::now() - waiting_since > limit)
            co_return asio::error::make_error_code(asio::error::timed_out);
        timer.expires_after(verdict_look_interval);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (m_verdict->load() != 1)
        co_return boost::system::errc::make_error_code(boost::system::errc::io_error);
    m_verdict.reset();
    m_sendable = m_size;
    co_return boost::system::error_code {};
}

} // namespace velmora
