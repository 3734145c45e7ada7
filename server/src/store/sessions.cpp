/*
 * Stores, looks up and deletes session rows with SQL on a connection passed in. The functions in
 * the store namespace work on stored keys; those in the outer namespace make or take tokens, turn
 * them into keys with session_key and pass them down. Deletions use RETURNING token, so the keys
 * handed back are those of rows really removed. delete_user_sessions also ends the sessions kept
 * outside the table and adds their keys to the same list.
 */
#include "store/sessions.hpp"

#include "auth/held_sessions.hpp"

#include "core/time_format.hpp"

namespace velmora::store {

namespace {

// Runs a DELETE … RETURNING token and collects the keys it removed.
Result<std::vector<std::string>> collect_deleted_keys(Statement statement)
{
    // A failing step or column read leaves through TRY, so the caller then gets the error and none
    // of the keys gathered so far.
    std::vector<std::string> keys;
    while (TRY(statement.step()))
        keys.push_back(TRY(statement.text(0)));
    return keys;
}

// The user's columns of a session look-up, first five in this order: id,
// email, display name, role, active.
Result<SessionUserRow> read_session_user(Statement& statement, std::string expires_at)
{
    // Columns are read by position, so both SELECTs that feed this must keep the same first five.
    // The expiry comes as an argument because only one of them selects it.
    return SessionUserRow {
        .id = TRY(statement.text(0)),
        .email = TRY(statement.text(1)),
        .display_name = TRY(statement.text(2)),
        .role = TRY(statement.text(3)),
        .active = TRY(statement.integer(4)) != 0,
        .expires_at = std::move(expires_at),
    };
}

} // namespace

Result<void> insert_session(DbConnection& db, std::string_view key, std::string_view user_id,
    std::string_view expires_at, std::optional<std::string> const& user_agent, std::optional<std::string> const& ip)
{
    return db.execute("INSERT INTO sessions (token, user_id, expires_at, user_agent, ip) VALUES (?1, ?2, ?3, ?4, ?5)",
        key, user_id, expires_at, user_agent, ip);
}

Result<std::optional<SessionUserRow>> find_session_user(DbConnection& db, std::string_view key)
{
    auto statement = TRY(db.prepare("SELECT u.id, u.email, u.display_name, u.role, u.active, s.expires_at "
                                    "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token = ?1"));
    TRY(statement.bind(1, key));
    // The inner join makes a session whose user row is gone look the same as an unknown key.
    // Expiry and the active flag are not tested here; both go back to the caller to judge.
    if (!TRY(statement.step()))
        return std::optional<SessionUserRow>();
    auto expires_at = TRY(statement.text(5));
    return std::optional<SessionUserRow>(TRY(read_session_user(statement, std::move(expires_at))));
}

Result<std::optional<SessionUserRow>> find_user_for_session(DbConnection& db, std::string_view user_id, std::string expires_at)
{
    auto statement = TRY(db.prepare("SELECT id, email, display_name, role, active FROM users WHERE id = ?1"));
    TRY(statement.bind(1, user_id));
    if (!TRY(statement.step()))
        return std::optional<SessionUserRow>();
    return std::optional<SessionUserRow>(TRY(read_session_user(statement, std::move(expires_at))));
}

Result<std::vector<std::string>> delete_session_row(DbConnection& db, std::string_view key)
{
    auto statement = TRY(db.prepare("DELETE FROM sessions WHERE token = ?1 RETURNING token"));
    TRY(statement.bind(1, key));
    return collect_deleted_keys(std::move(statement));
}

Result<std::vector<std::string>> delete_user_session_rows(DbConnection& db, std::string_view user_id)
{
    auto statement = TRY(db.prepare("DELETE FROM sessions WHERE user_id = ?1 RETURNING token"));
    TRY(statement.bind(1, user_id));
    return collect_deleted_keys(std::move(statement));
}

Result<std::vector<std::string>> delete_oldest_user_session_rows(DbConnection& db, std::string_view user_id, std::int64_t keep)
{
    // The inner SELECT picks the rows to keep and all others of the user go. With keep = 2 and
    // rowids 4, 5 and 6 created at the same instant, rowid DESC keeps 6 and 5 and deletes 4. A
    // keep of 0 deletes all of them; a negative one deletes none, since SQLite reads a negative
    // LIMIT as no limit.
    auto statement = TRY(db.prepare("DELETE FROM sessions WHERE user_id = ?1 AND rowid NOT IN "
                                    "(SELECT rowid FROM sessions WHERE user_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2) RETURNING token"));
    TRY(statement.bind_all(user_id, keep));
    return collect_deleted_keys(std::move(statement));
}

} // namespace velmora::store

namespace velmora {

Result<void> insert_session(DbConnection& db, std::string_view key, std::string_view user_id,
    std::string_view expires_at, std::optional<std::string> const& user_agent, std::optional<std::string> const& ip)
{
    return store::insert_session(db, key, user_id, expires_at, user_agent, ip);
}

Result<Session> create_session_at(DbConnection& db, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& ip,
    std::chrono::system_clock::time_point now)
{
    Session session { new_session_token(), now + session_lifetime };
    // The row gets the key, not the token, so the returned Session is what carries the token to
    // the caller. If the insert fails, TRY returns first and no token without a row is handed out.
    TRY(insert_session(db, session_key(session.token), user_id, format_rfc3339(session.expires_at), user_agent, ip));
    return session;
}

Result<Session> create_session(DbConnection& db, std::string_view user_id,
    std::optional<std::string> const& user_agent, std::optional<std::string> const& ip)
{
    return create_session_at(db, user_id, user_agent, ip, std::chrono::system_clock::now());
}

Result<EndedSessions> delete_session(DbConnection& db, std::string_view token)
{
    // Takes the token itself, not its stored key: passing a key would derive a key from it again
    // and match no row.
    return EndedSessions { TRY(store::delete_session_row(db, session_key(token))) };
}

Result<EndedSessions> delete_user_sessions(DbConnection& db, std::string_view user_id)
{
    // The rows go first: if that fails, TRY returns before end_user runs and the held sessions
    // stay as they were.
    auto keys = TRY(store::delete_user_session_rows(db, user_id));
    // Sessions signed in while the disk was full end with the stored ones
    // (a new password, a disabled account): the disk may have room again.
    for (auto& key : held_sessions().end_user(user_id))
        keys.push_back(std::move(key));
    return EndedSessions { std::move(keys) };
}

} // namespace velmora
