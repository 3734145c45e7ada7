#pragma once
// The realtime hub: per user, the live WebSocket connections in registration
// order, each with its outgoing queue. Every realtime text meant for other
// connections goes through it; no other code writes to a socket.
//
// The hub's lock is held only for in-memory work (look-ups and queue
// insertions) and never together with the database lock: callers finish
// their database work before they call the hub.

#include "notify/notifier.hpp"
#include "realtime/connection_queue.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// One element of the online list.
struct PresenceUser {
    std::string user_id;
    std::string display_name;

    bool operator==(PresenceUser const&) const = default;
};

// What removing a connection meant for its user.
enum class Departure { OtherConnectionsRemain, LastConnection };

class Hub final : public Notifier {
public:
    static std::shared_ptr<Hub> create();

    // Appends a connection to the user's list and returns its id: taken from a
    // process-wide counter starting at 0, never reused. `session_key` is the
    // stored key of the session the connection was opened with.
    std::uint64_t register_connection(std::string const& user_id, std::string const& display_name,
        std::string const& session_key, std::shared_ptr<ConnectionQueue> queue);

    // Every online user once, named as on their oldest live connection; in no particular order.
    std::vector<PresenceUser> online_users() const;

    // Queues `text` on every live connection of the user; nothing when offline.
    void send_to_user(std::string_view user_id, std::string text);
    void send_to_user(std::string_view user_id, SharedText const& text);
    // Queues `text` on every connection of every user except all of `excluded_user_id`'s.
    void broadcast_except(std::string_view excluded_user_id, std::string text);
    void broadcast_except(std::string_view excluded_user_id, SharedText const& text);
    // Queues `text` on every live connection.
    void broadcast_all(std::string text);
    void broadcast_all(SharedText const& text);

    // Removes the connection `conn_id` of the user. An unknown user changes
    // nothing and is reported as OtherConnectionsRemain.
    Departure remove_connection(std::string_view user_id, std::uint64_t conn_id);

    // Asks every live connection opened with one of these sessions (by stored
    // session key) to end with a normal close frame. The connections leave
    // the hub as they end, with the usual presence.left for a user's last one.
    void close_sessions(std::vector<std::string> const& session_keys);

    // Notifier: closes the sessions' connections, sends note.updated and share notices.
    void sessions_ended(std::vector<std::string> const& session_keys) override { close_sessions(session_keys); }
    void note_updated(std::vector<std::string> const& audience, NoteUpdate const& update) override;
    void shared(std::string const& granter_id, std::string const& grantee_id, std::string const& message_text) override;

    // The number of live connections.
    std::size_t connection_count() const;

private:
    Hub() = default;
    // Queues `text` on every live connection except all of `excluded_user_id`'s.
    void push_to_all_but(std::optional<std::string_view> excluded_user_id, SharedText const& text);

    struct ConnEntry {
        std::string display_name;
        std::string session_key;
        std::shared_ptr<ConnectionQueue> queue;
        std::uint64_t conn_id;
    };

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };

    std::atomic<std::uint64_t> m_next_conn_id { 0 };
    mutable std::mutex m_lock;
    // A user is a key exactly while its list is not empty.
    std::unordered_map<std::string, std::vector<ConnEntry>, TextHash, std::equal_to<>> m_connections;
};

} // namespace velmora
