#pragma once
// The realtime hub: per user, the live WebSocket connections in registration
// order, each with its outgoing queue. Every realtime text meant for other
// connections goes through it; no other code writes to a socket.
//
// The hub's lock is held only for in-memory work (look-ups and queue
// insertions) and never together with the database lock: callers finish
// their database work before they call the hub.

#include "core/attempt_limits.hpp"
#include "notify/notifier.hpp"
#include "realtime/connection_queue.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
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

// How many live connections one signed-in user may hold, and how long one
// may stay silent. Each socket holds a descriptor of the process: without a
// bound, one user's thousand sockets leave none for anyone's sign-in.
struct RealtimeLimits {
    // A client opens one per window; a few more cover reloads whose old socket has not closed yet.
    std::size_t per_session = 8;
    std::size_t per_user = 16;
    // All users together; set at start-up from the descriptor limit, keeping a reserve for HTTP.
    std::size_t total = std::numeric_limits<std::size_t>::max();
    // The WebSocket layer pings a connection that sent nothing for half of
    // this, and ends it when nothing (not even the pong) came for all of it.
    std::chrono::milliseconds idle { std::chrono::seconds(40) };
    // Chat messages one user may send, all connections together: a person
    // types far slower; a script would fill the table and every history.
    double chat_per_second = 10;
    double chat_burst = 20;
};

class Hub final : public Notifier {
public:
    static std::shared_ptr<Hub> create(RealtimeLimits limits = {});

    RealtimeLimits const& limits() const { return m_limits; }

    // Which generation of connections a new one belongs to: end_all()
    // starts a new one. Read before the session is looked up, so a
    // connection looked up in a database that a restore then replaced is
    // ended as it registers.
    std::uint64_t generation() const { return m_generation.load(); }

    // Whether another connection may open (the total bound).
    bool has_room() const;

    // Appends a connection to the user's list and returns its id: taken from a
    // process-wide counter starting at 0, never reused. `session_key` is the
    // stored key of the session the connection was opened with. When the
    // session or the user now holds more live connections than its bound,
    // the oldest of them is asked to close (a normal close frame with a
    // reason). A connection of an older `generation` is asked to close at once.
    std::uint64_t register_connection(std::string const& user_id, std::string const& display_name,
        std::string const& session_key, std::shared_ptr<ConnectionQueue> queue,
        std::optional<std::uint64_t> generation = std::nullopt);

    // Whether a history read should delete expired chat rows first: true at
    // most once per chat_purge_interval. A row may so be shown up to that
    // long past its expiry, and a loop of history reads costs the writer one
    // delete a minute, not one per read.
    static constexpr std::chrono::seconds chat_purge_interval { 60 };
    bool chat_purge_due();

    // Takes one of the user's chat sends; false when the user is over the chat rate.
    bool take_chat_send(std::string_view user_id) { return m_chat_sends.take(user_id); }

    // Asks every live connection to close with `reason` and starts a new
    // generation (a restore: no connection of the old clinic stays).
    void end_all(std::string const& reason);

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

    // Notifier: closes the sessions' connections, sends note.updated, notebook.created and share notices.
    void sessions_ended(std::vector<std::string> const& session_keys) override { close_sessions(session_keys); }
    void all_sessions_ended() override;
    void note_updated(std::vector<std::string> const& audience, NoteUpdate const& update) override;
    void notebook_created(std::vector<std::string> const& audience, NotebookCreated const& created) override;
    void shared(std::string const& granter_id, std::string const& grantee_id, std::string const& message_text) override;

    // The number of live connections.
    std::size_t connection_count() const;

private:
    explicit Hub(RealtimeLimits limits)
        : m_limits(limits)
    {
    }
    // Queues `text` on every live connection except all of `excluded_user_id`'s.
    void push_to_all_but(std::optional<std::string_view> excluded_user_id, SharedText const& text);

    struct ConnEntry {
        std::string display_name;
        std::string session_key;
        std::shared_ptr<ConnectionQueue> queue;
        std::uint64_t conn_id;
        bool closing = false; // asked to close by a bound; it leaves when its session ends
    };
    // Called with m_lock held: asks the oldest live entry among `entries`
    // that `matches` to close when more than `bound` of them are live.
    template<class Matches>
    static void close_oldest_past(std::vector<ConnEntry>& entries, std::size_t bound, Matches matches);

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };

    RealtimeLimits const m_limits;
    std::atomic<std::uint64_t> m_next_conn_id { 0 };
    std::atomic<std::uint64_t> m_generation { 0 };
    std::mutex m_purge_lock;
    std::optional<std::chrono::steady_clock::time_point> m_last_chat_purge;
    // Keys are user ids; more users than this are never signed in at once.
    static constexpr std::size_t max_chat_senders = 100'000;
    RateBuckets m_chat_sends { m_limits.chat_per_second, m_limits.chat_burst, max_chat_senders };
    mutable std::mutex m_lock;
    // A user is a key exactly while its list is not empty.
    std::unordered_map<std::string, std::vector<ConnEntry>, TextHash, std::equal_to<>> m_connections;
};

} // namespace velmora
