#include "http/socket_calls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <winsock2.h>

#include <algorithm>
#include <vector>

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// One read from the file and one socket write at a time: a turn of the
// network thread moves at most this much, as a streamed reply's piece does.
constexpr std::size_t file_piece_bytes = 256 * 1024;

} // namespace

// Windows has TransmitFile, but Asio drives sockets through its completion
// port, and a transfer outside it would need a thread of its own to wait on:
// the file goes out in pieces read into one buffer instead, each write held
// to the stall limit like every other piece of a reply.
asio::awaitable<boost::system::error_code> send_file_body(beast::tcp_stream& stream, beast::file& file, std::uint64_t size,
    ConnectionLimits const& limits, std::function<bool()> const& verify)
{
    asio::steady_timer pause(stream.get_executor());
    SendVerdict verdict(verify, size);
    boost::system::error_code ec;
    file.seek(0, ec);
    if (ec)
        co_return ec;
    std::vector<char> buffer(file_piece_bytes);
    std::uint64_t offset = 0;
    while (offset < size) {
        if (auto waited = co_await verdict.wait_at(offset, pause, limits.transfer_stall); waited)
            co_return waited;
        auto const left = verdict.sendable() - offset;
        auto const read = file.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), ec);
        if (ec)
            co_return ec;
        if (read == 0) // the file is shorter than when it was opened
            co_return asio::error::make_error_code(asio::error::eof);
        stream.expires_after(limits.transfer_stall);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(buffer.data(), read), asio::as_tuple(asio::use_awaitable));
        stream.expires_never();
        if (write_error)
            co_return write_error;
        offset += written;
    }
    co_return boost::system::error_code {};
}

// Windows has no POLLRDHUP: a socket that reads as ready with nothing to
// peek at has had its peer's end of stream (or a reset). Data sent ahead
// hides a hang-up behind it until it is read, which only delays noticing.
bool peer_hung_up(tcp::socket::native_handle_type socket)
{
    WSAPOLLFD probe {};
    probe.fd = socket;
    probe.events = POLLRDNORM;
    if (::WSAPoll(&probe, 1, 0) <= 0)
        return false;
    if ((probe.revents & (POLLHUP | POLLERR)) != 0)
        return true;
    if ((probe.revents & POLLRDNORM) == 0)
        return false;
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK) <= 0;
}

} // namespace velmora
