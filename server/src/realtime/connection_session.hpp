#pragma once
// What one WebSocket connection does, apart from the socket: joining the hub
// with welcome and presence, answering each text frame (pong, chat with its
// checks, storage and delivery, error replies), and leaving. The transport
// (realtime/websocket_connection.hpp) feeds it frames; it answers through
// the connection's own queue and the hub only, so tests drive it with fake
// queues and an in-memory database.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "realtime/connection_queue.hpp"
#include "realtime/hub.hpp"
#include "realtime/messages.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

constexpr std::string_view realtime_log_target = "velmora_server::realtime";

class ConnectionSession {
public:
    // `session_key` is the stored key of the session the connection was opened with.
    // `generation` is the hub's generation read before the session was looked up (Hub::generation).
    ConnectionSession(AppState const& state, AuthUser user, std::string session_key, std::shared_ptr<ConnectionQueue> own_queue,
        std::optional<std::uint64_t> generation = std::nullopt);

    // Registers with the hub, queues welcome on the own queue and announces
    // presence.joined to every other user's connections.
    void open();
    // Handles one text frame; a chat message is stored by a write step on the
    // database thread before anyone hears of it. Errors go back to this
    // connection only and never end it. The caller awaits each frame before
    // reading the next, so replies keep the order of the frames.
    boost::asio::awaitable<void> handle_text(std::string_view text);
    // Leaves the hub (presence.left when it was the user's last connection) and logs the disconnect.
    void close();

private:
    boost::asio::awaitable<void> handle_chat_send(ChatSend const& message);
    void reply(std::string text);

    std::shared_ptr<Database> m_db;
    std::shared_ptr<Hub> m_hub;
    std::shared_ptr<WriteGate> m_write_gate;
    AuthUser m_user;
    std::string m_session_key;
    std::shared_ptr<ConnectionQueue> m_own_queue;
    std::uint64_t m_conn_id = 0;
    std::optional<std::uint64_t> m_generation;
};

} // namespace velmora
