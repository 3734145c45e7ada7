/*
 * Looks up the account behind a sign-in and writes what a sign-in or a password change alters. The
 * lookup works on a connection the caller passes in, while the other functions take the database
 * lock themselves, so a caller must not already hold it. Both writers do all their steps in one
 * transaction and return the sessions they ended, leaving the caller to act on them after the
 * commit. A failing step returns early through TRY, and the uncommitted transaction rolls back.
 */
#include "store/credentials.hpp"

#include "store/admin_users.hpp"
#include "store/audit_log.hpp"

#include <chrono>

namespace velmora {

Result<std::optional<LoginRow>> find_login_user(DbConnection& db, std::string_view email)
{
    auto statement = TRY(db.prepare(
        "SELECT id, email, display_name, role, password_hash, active FROM users WHERE email = ?1 COLLATE NOCASE"));
    TRY(statement.bind(1, email));
    if (!TRY(statement.step()))
        return std::optional<LoginRow>();
    // A disabled account is returned like any other, with `active` false, so refusing it is up to
    // the caller.
    return std::optional<LoginRow>(LoginRow {
        .id = TRY(statement.text(0)),
        .email = TRY(statement.text(1)),
        .display_name = TRY(statement.text(2)),
        .role = TRY(statement.text(3)),
        .password_hash = TRY(statement.text(4)),
        .active = TRY(statement.integer(5)) != 0,
    });
}

Result<LoginSession> open_login_session(Database& database, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& address)
{
    // One clock reading serves both the session and last_login_at, so the two agree however long
    // the wait for the lock.
    auto const now = std::chrono::system_clock::now();
    auto guard = database.lock();
    auto transaction = TRY(Transaction::begin(*guard));
    auto session = TRY(create_session_at(*guard, user_id, user_agent, address, now));
    // Runs after the insert so the new session counts: a user who held ten has eleven here and
    // loses the oldest.
    auto ended = TRY(store::delete_oldest_user_session_rows(*guard, user_id, max_sessions_per_user));
    TRY(mark_last_login(*guard, user_id, now));
    TRY(write_audit(*guard, { .actor_user_id = std::string(user_id), .action = audit_action::login, .ip = address }));
    TRY(transaction.commit());
    return LoginSession { std::move(session), EndedSessions { std::move(ended) } };
}

Result<std::string> load_password_hash(Database& database, std::string_view user_id)
{
    auto guard = database.lock();
    auto statement = TRY(guard->prepare("SELECT password_hash FROM users WHERE id = ?1"));
    TRY(statement.bind(1, user_id));
    if (!TRY(statement.step()))
        return db_error(std::string("Query returned no rows"));
    return statement.text(0);
}

Result<EndedSessions> store_new_password(Database& database, std::string_view password_hash, std::string_view user_id)
{
    auto guard = database.lock();
    auto transaction = TRY(Transaction::begin(*guard));
    TRY(guard->execute("UPDATE users SET password_hash = ?1 WHERE id = ?2", password_hash, user_id));
    // Ended in the same commit as the new hash, so no session opened under the old password
    // outlives the change.
    auto ended = TRY(delete_user_sessions(*guard, user_id));
    TRY(write_audit(*guard, { .actor_user_id = std::string(user_id), .action = audit_action::password_change }));
    TRY(transaction.commit());
    return ended;
}

} // namespace velmora
