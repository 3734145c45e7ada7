#pragma once
// Sessions: the bearer token handed to a signed-in client, its fixed
// lifetime, and the lookup that turns a presented token into the calling
// user. The token itself is never stored: `sessions.token` holds its
// SHA-256, so a copied database or backup grants no session.
//
// All session rows are deleted through this module, so the realtime
// connections opened with them can be closed in the same place.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "notify/notifier.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Sessions last twelve hours from sign-in; use never extends them.
constexpr std::chrono::seconds session_lifetime { 43'200 };
// 32 random bytes: 43 characters of unpadded URL-safe base64.
constexpr std::size_t session_token_bytes = 32;

struct Session {
    std::string token; // what the client presents; not stored
    std::chrono::system_clock::time_point expires_at;
};

// The stored key of a token: its SHA-256 as lower-case hex (64 characters).
std::string session_key(std::string_view token);

// A fresh token from the system random source; throws std::system_error when that fails.
std::string new_session_token();

// Creates a session for `user_id` expiring session_lifetime from now; Db when the insert fails.
Result<Session> create_session(DbConnection& db, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& ip);
// The same with the creation instant given.
Result<Session> create_session_at(DbConnection& db, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& ip,
    std::chrono::system_clock::time_point now);

// Inserts one session row under its stored key; absent optionals are NULL.
Result<void> insert_session(DbConnection& db, std::string_view key, std::string_view user_id,
    std::string_view expires_at, std::optional<std::string> const& user_agent, std::optional<std::string> const& ip);

// The user of the live session `token`; nothing for an unknown token, an
// inactive user or an expired session (checked in that order); Internal for
// an unparsable expiry or a stored role outside the four; Db on failure.
Result<std::optional<AuthUser>> lookup_session(DbConnection& db, std::string_view token);
// The same against the instant `now`: a session expiring exactly at `now` is still live.
Result<std::optional<AuthUser>> lookup_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now);
// lookup_session holding the database lock only for the lookup.
Result<std::optional<AuthUser>> lookup_session_locked(Database& database, std::string_view token);

// Stored keys of deleted session rows: the effect of a deletion, published
// with close_ended_sessions once the database lock is released.
struct EndedSessions {
    std::vector<std::string> keys;
};

// Deletes the session of `token`, if any; deleting nothing is no error.
Result<EndedSessions> delete_session(DbConnection& db, std::string_view token);
// Deletes every session of `user_id` (sign-out everywhere).
Result<EndedSessions> delete_user_sessions(DbConnection& db, std::string_view user_id);

// Closes the realtime connections opened with the ended sessions. Call it
// after the database guard is gone: the hub and the database lock are never
// held together.
void close_ended_sessions(Notifier& notifier, EndedSessions const& ended);

// Sign-out of one token: locks, deletes, unlocks, closes its realtime connections.
Result<void> end_session(Database& database, Notifier& notifier, std::string_view token);

} // namespace velmora
