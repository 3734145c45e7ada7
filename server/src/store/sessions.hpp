#pragma once
// Session rows, keyed by the stored key of their token (auth/session makes
// the key and decides what a row means). These run on a connection the
// caller holds and never lock it themselves.

#include "core/result.hpp"
#include "db/database.hpp"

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

// Deletes the row of `key`; the keys deleted (none or one).
Result<std::vector<std::string>> delete_session_row(DbConnection& db, std::string_view key);
// Deletes every row of `user_id`; the keys deleted.
Result<std::vector<std::string>> delete_user_session_rows(DbConnection& db, std::string_view user_id);

} // namespace velmora::store
