#pragma once
// The users' sign-in credentials: the account a sign-in names, the session it
// opens, and the password change. Each change commits with its audit row.
// The changes take the database lock themselves; callers run them on the
// writer thread. The sign-in lookup only reads: it runs on a reader.

#include "core/result.hpp"
#include "db/database.hpp"
#include "store/sessions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct LoginRow {
    std::string id;
    std::string email;
    std::string display_name;
    std::string role;
    std::string password_hash;
    bool active = false;
};

// The account with this e-mail (ASCII case ignored), or nothing.
Result<std::optional<LoginRow>> find_login_user(DbConnection& db, std::string_view email);

// Live sessions one user may hold: a sign-in past it ends the user's oldest
// sessions (their realtime connections closed by the caller), so signing in
// again and again cannot grow the sessions without end. Ten covers every
// workstation a user signs in at within a session's lifetime.
constexpr std::int64_t max_sessions_per_user = 10;

// A sign-in's new session and the older sessions of the user it ended.
struct LoginSession {
    Session session;
    EndedSessions ended;
};

// The session row, last_login_at, the `login` audit row and the end of the
// user's oldest sessions past max_sessions_per_user, in one transaction, so
// a sign-in either happened completely or left no trace.
Result<LoginSession> open_login_session(Database& database, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& address);

// The stored PHC string of the user; Db "Query returned no rows" when the user is gone.
Result<std::string> load_password_hash(Database& database, std::string_view user_id);

// The new hash, the end of every session of the user and the audit row, in one
// transaction. The caller closes the ended sessions' realtime connections once
// the lock is released.
Result<EndedSessions> store_new_password(Database& database, std::string_view password_hash, std::string_view user_id);

} // namespace velmora
