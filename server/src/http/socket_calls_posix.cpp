#include "http/socket_calls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/sendfile.h>

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The most one sendfile call is asked to move (it moves what the socket takes).
constexpr std::uint64_t sendfile_piece_bytes = 16 * 1024 * 1024;

} // namespace

// sendfile(2): the kernel moves pages from the page cache to the socket, so
// a download of any size passes through no buffer of ours and costs one call
// per socket-full rather than one write per 4 KB piece.
asio::awaitable<boost::system::error_code> send_file_body(beast::tcp_stream& stream, beast::file& body_file, std::uint64_t size,
    ConnectionLimits const& limits, std::function<bool()> const& verify)
{
    int const file = body_file.native_handle();
    // sendfile has no MSG_NOSIGNAL: a peer that hangs up mid-file gives
    // EPIPE here only because the process ignores SIGPIPE (set at start-up).
    using namespace asio::experimental::awaitable_operators;
    auto& socket = stream.socket();
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec)
        co_return ec;
    asio::steady_timer stall(socket.get_executor());
    SendVerdict verdict(verify, size);
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        if (auto waited = co_await verdict.wait_at(static_cast<std::uint64_t>(offset), stall, limits.transfer_stall); waited)
            co_return waited;
        auto const left = verdict.sendable() - static_cast<std::uint64_t>(offset);
        auto const sent = ::sendfile(socket.native_handle(), file, &offset, static_cast<std::size_t>(std::min(left, sendfile_piece_bytes)));
        if (sent > 0)
            continue;
        if (sent == 0) // the file is shorter than when it was opened
            co_return asio::error::make_error_code(asio::error::eof);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return boost::system::error_code(errno, boost::system::system_category());
        stall.expires_after(limits.transfer_stall);
        auto outcome = co_await (socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable))
            || stall.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1)
            co_return asio::error::make_error_code(asio::error::timed_out);
        if (auto [wait_error] = std::get<0>(outcome); wait_error)
            co_return wait_error;
    }
    co_return boost::system::error_code {};
}

bool peer_hung_up(tcp::socket::native_handle_type fd)
{
    pollfd probe { fd, POLLRDHUP, 0 };
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace velmora
