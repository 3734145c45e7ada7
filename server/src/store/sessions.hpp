#pragma once
// Session rows, keyed by the stored key of their token (auth/session_token
// makes the key; auth/session decides what a row means). These run on a
// connection the caller holds and never lock it themselves. All session rows
// are deleted through here, and each deletion returns the keys it ended, so
// the realtime connections opened with them can be closed
// (close_ended_sessions in auth/session.hpp).

#include "auth/session_token.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// Inserts one session row under its stored key; absent optionals are NULL.
Result<void> insert_session(DbConnection& db, std::string_view key, std::string_view user_id,
    std::string_view expires_at, std::optional<std::string> const& user_agent, std::optional<std::string> const& ip);

// The session row of `key` joined with its user, as stored.
struct SessionUserRow {
    std::string id;
    std::string email;
    std::string display_name;
    std::string role;
    bool active = false;
    std::string expires_at;
};
// The row of `key`, or nothing when there is none.
Result<std::optional<SessionUserRow>> find_session_user(DbConnection& db, std::string_view key);

// The row a session of `user_id` expiring at `expires_at` would give, for a
// session kept outside the table; nothing when the user is gone.
Result<std::optional<SessionUserRow>> find_user_for_session(DbConnection& db, std::string_view user_id, std::string expires_at);

// Deletes the row of `key`; the keys deleted (none or one).
Result<std::vector<std::string>> delete_session_row(DbConnection& db, std::string_view key);
// Deletes every row of `user_id`; the keys deleted.
Result<std::vector<std::string>> delete_user_session_rows(DbConnection& db, std::string_view user_id);
// Deletes the user's sessions but the newest `keep` (by creation, then by
// insertion); the deleted rows' keys.
Result<std::vector<std::string>> delete_oldest_user_session_rows(DbConnection& db, std::string_view user_id, std::int64_t keep);

} // namespace velmora::store

namespace velmora {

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

// Stored keys of deleted session rows: the effect of a deletion, published
// with close_ended_sessions once the database lock is released.
struct EndedSessions {
    std::vector<std::string> keys;
};

// Deletes the session of `token`, if any; deleting nothing is no error.
Result<EndedSessions> delete_session(DbConnection& db, std::string_view token);
// Deletes every session of `user_id` (sign-out everywhere).
Result<EndedSessions> delete_user_sessions(DbConnection& db, std::string_view user_id);

} // namespace velmora
