#pragma once
// The socket calls that differ by system, apart from the connection loop
// (server.cpp): a file reply's body sent from the disk, and a look at
// whether the peer hung up. POSIX in socket_calls_posix.cpp, Windows in
// socket_calls_windows.cpp.

#include "http/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <functional>

namespace velmora {

// A checked file's last bytes wait for the check's verdict; it is looked at
// this often.
constexpr std::uint64_t verified_tail_bytes = 64 * 1024;
constexpr std::chrono::milliseconds verdict_look_interval { 5 };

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
