#pragma once
// A plain TCP client for hostile-client tests: it sends any bytes at any
// pace, reads with a timeout and tells when the server has closed. Blocking
// POSIX calls bounded by poll(), so no wait can hang a test. Also the few
// WebSocket frames those tests write and read by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace velmora::test {

class RawClient {
public:
    // `source`: the loopback address to connect from (127.0.0.2 is another
    // client to the server), or the system's choice.
    explicit RawClient(unsigned short port, char const* source = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket failed");
        if (source) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &local.sin_addr) != 1
                || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(m_fd);
                throw std::runtime_error("bind failed");
            }
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Sends all of `bytes`; false when the server closed or reset the
    // connection first, or when it stopped taking bytes for `timeout`.
    bool send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        while (!bytes.empty()) {
            pollfd entry { m_fd, POLLOUT, 0 };
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
                return false;
            auto sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads until `done(received())` holds, the server closes, or `timeout`
    // passes; returns whether `done` held.
    bool read_until(std::function<bool(std::string const&)> const& done, std::chrono::milliseconds timeout)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(m_received)) {
            if (m_closed)
                return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd entry { m_fd, POLLIN, 0 };
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[64 * 1024];
            auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_closed = true;
                continue;
            }
            m_received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits for the server to close (end of stream or reset); true when it did within `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout)
    {
        read_until([](std::string const&) { return false; }, timeout);
        return m_closed;
    }

    std::string const& received() const { return m_received; }
    // Forgets what was read so far.
    std::string take() { return std::exchange(m_received, std::string()); }
    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    std::string m_received;
    bool m_closed = false;
};

// A WebSocket frame as a client must send it: final, masked.
inline std::string client_frame(std::uint8_t opcode, std::string_view payload)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    std::uint8_t const mask[4] = { 0x12, 0x34, 0x56, 0x78 };
    frame.append(reinterpret_cast<char const*>(mask), 4);
    for (std::size_t index = 0; index < payload.size(); ++index)
        frame += static_cast<char>(payload[index] ^ mask[index % 4]);
    return frame;
}
constexpr std::uint8_t ws_text = 0x1;
constexpr std::uint8_t ws_close = 0x8;
// A close frame's payload for code 1000.
inline std::string normal_closure() { return std::string("\x03\xE8", 2); }

struct ServerFrame {
    std::uint8_t opcode = 0;
    std::string payload;
};

// Takes the complete unmasked frames off the front of `bytes`.
inline std::vector<ServerFrame> take_server_frames(std::string& bytes)
{
    std::vector<ServerFrame> frames;
    for (;;) {
        if (bytes.size() < 2)
            break;
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
        std::size_t length = data[1] & 0x7F;
        std::size_t header = 2;
        if (length == 126) {
            if (bytes.size() < 4)
                break;
            length = (std::size_t(data[2]) << 8) | data[3];
            header = 4;
        } else if (length == 127) {
            if (bytes.size() < 10)
                break;
            length = 0;
            for (int index = 2; index < 10; ++index)
                length = (length << 8) | data[index];
            header = 10;
        }
        if (bytes.size() < header + length)
            break;
        frames.push_back({ static_cast<std::uint8_t>(data[0] & 0x0F), bytes.substr(header, length) });
        bytes.erase(0, header + length);
    }
    return frames;
}

// The upgrade request of the realtime endpoint for `token`.
inline std::string realtime_upgrade_request(std::string const& token)
{
    return "GET /api/realtime?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

} // namespace velmora::test
