#pragma once
// Sessions kept in memory while the disk is too full to take changes. A
// sign-in writes its session row; when the writer takes no changes (the
// disk was too full at start-up, or a flush failed) staff could then not
// sign in at all, and only clients already signed in could read. Such a
// sign-in keeps its session here instead: it authenticates like a stored
// one until it expires or is signed out, and it is lost when the server
// stops (the writer takes changes again only after a restart, and then the
// user signs in anew). Bounded per user and in all.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct HeldSession {
    std::string key; // the token's stored key (session_key)
    std::string user_id;
    std::chrono::system_clock::time_point expires_at;
};

class HeldSessions {
public:
    // In all: far above a clinic's staff, each at a few workstations.
    static constexpr std::size_t max_sessions = 2000;

    // The session of `key`, while it has not expired.
    std::optional<HeldSession> find(std::string_view key, std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    // Keeps `session`; past `max_per_user` sessions of its user (or
    // max_sessions in all) the oldest go first. Returns the keys that went,
    // for the caller to close their realtime connections.
    std::vector<std::string> keep(HeldSession session, std::size_t max_per_user);
    // Ends the session of `key`; whether there was one.
    bool end(std::string_view key);
    // Ends every session of `user_id`; the keys that went.
    std::vector<std::string> end_user(std::string_view user_id);
    bool empty() const;
    // Moves at every keep, end and end_user, once the change is made: the
    // same count later means no session began or ended here since.
    std::uint64_t changes() const { return m_changes.load(); }

private:
    mutable std::mutex m_mutex;
    // Oldest first.
    std::deque<HeldSession> m_sessions;
    std::atomic<std::uint64_t> m_changes { 0 };
};

// The server's one set: every session lookup (in each read step, below the
// shared state) asks it when the database has no row for a token.
HeldSessions& held_sessions();

} // namespace velmora
