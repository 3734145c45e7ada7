#pragma once
// The socket calls that differ by system, apart from the connection loop
// (server.cpp): a file reply's body sent from the disk, and a look at
// whether the peer hung up. POSIX in socket_calls_posix.cpp, Windows in
// socket_calls_windows.cpp.

#include "http/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

// A checked file's last bytes wait for the check's verdict; it is looked at
// this often.
constexpr std::uint64_t verified_tail_bytes = 64 * 1024;
constexpr std::chrono::milliseconds verdict_look_interval { 5 };

// The content check of a file being sent: it runs on the blocking pool while
// the file goes out, and the file's last verified_tail_bytes wait for its
// verdict. Without a check nothing is held back.
class SendVerdict {
public:
    SendVerdict(std::function<bool()> const& verify, std::uint64_t size);

    // How far into the file the bytes may go out now.
    std::uint64_t sendable() const { return m_sendable; }

    // Once `offset` reaches what may go out, waits for the verdict (at most
    // `limit`), then lets the rest go; an error when the file failed the
    // check or the check took too long. Before that, at once.
    boost::asio::awaitable<boost::system::error_code> wait_at(std::uint64_t offset, boost::asio::steady_timer& timer,
        std::chrono::milliseconds limit);

private:
    std::uint64_t m_size;
    std::uint64_t m_sendable;
    // 0 while the check runs, then 1 (whole) or 2 (damaged); none once passed.
    std::shared_ptr<std::atomic<int>> m_verdict;
};

// Sends `size` bytes of `file` from its start as the body of a reply on a
// plain TCP socket. Each wait for the socket to drain may take up to the
// stall limit. With a content check (`verify`), the check runs on the
// blocking pool while the file goes out, and the last piece waits for its
// verdict: a file that fails it ends the reply short (the client sees an
// error, never a whole file).
boost::asio::awaitable<boost::system::error_code> send_file_body(boost::beast::tcp_stream& stream, boost::beast::file& file,
    std::uint64_t size, ConnectionLimits const& limits, std::function<bool()> const& verify);

// Whether the peer has closed (or reset) the connection, without reading:
// data a client sends ahead (a pipelined request) stays where it is. Asked
// from other threads while a handler runs; the socket stays open until the
// handler has answered.
bool peer_hung_up(boost::asio::ip::tcp::socket::native_handle_type socket);

} // namespace velmora
