/*
 * Hashes a presented token to its stored key, fetches the matching user row, then checks the
 * active flag, the expiry and the role before handing out a user. lookup_live_session_at does all
 * of that work; the other lookups drop the expiry, supply the current time or hold the database
 * lock around it. Sign-out has two stages: the session is deleted under the lock, and the notifier
 * gets the ended keys once the lock is released.
 */
#include "auth/session.hpp"

#include "auth/held_sessions.hpp"

#include "core/api_messages.hpp"
#include "core/time_format.hpp"

namespace velmora {

Result<std::optional<LiveSession>> lookup_live_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now)
{
    auto const key = session_key(token);
    auto row = TRY(store::find_session_user(db, key));
    // A session signed in while the disk was too full to store it.
    if (!row) {
        // Reached only when the database has no row for the key. The held expiry is turned into
        // text so that the result has the same row shape, and the active, expiry and role checks
        // below cover held sessions too.
        if (auto held = held_sessions().find(key, now))
            row = TRY(store::find_user_for_session(db, held->user_id, format_rfc3339(held->expires_at)));
    }
    if (!row || !row->active)
        return std::optional<LiveSession>();

    auto expires_at = parse_rfc3339(row->expires_at);
    if (!expires_at)
        return ApiError::Internal(expires_at.error().message);
    if (*expires_at < TimeInstant::from(now))
        return std::optional<LiveSession>();

    auto role = parse_role(row->role);
    if (!role)
        return api_message::StoredRoleInvalid(row->role);

    return std::optional<LiveSession>(LiveSession {
        .user = AuthUser {
            .id = std::move(row->id),
            .email = std::move(row->email),
            .display_name = std::move(row->display_name),
            .role = *role,
        },
        .expires_at = *expires_at,
    });
}

Result<std::optional<AuthUser>> lookup_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now)
{
    auto session = TRY(lookup_live_session_at(db, token, now));
    if (!session)
        return std::optional<AuthUser>();
    return std::optional<AuthUser>(std::move(session->user));
}

Result<std::optional<AuthUser>> lookup_session(DbConnection& db, std::string_view token)
{
    return lookup_session_at(db, token, std::chrono::system_clock::now());
}

Result<std::optional<AuthUser>> lookup_session_locked(Database& database, std::string_view token)
{
    auto guard = database.lock();
    return lookup_session(*guard, token);
}

Result<std::optional<LiveSession>> lookup_live_session_locked(Database& database, std::string_view token)
{
    auto guard = database.lock();
    return lookup_live_session_at(*guard, token, std::chrono::system_clock::now());
}

void close_ended_sessions(Notifier& notifier, EndedSessions const& ended)
{
    if (ended.keys.empty())
        return;
    notifier.sessions_ended(ended.keys);
}

Result<void> end_session(Database& database, Notifier& notifier, std::string_view token)
{
    // The lambda exists to bound the guard: the lock is released when it returns, before
    // close_ended_sessions reaches the notifier.
    auto ended = [&]() -> Result<EndedSessions> {
        auto guard = database.lock();
        return delete_session(*guard, token);
    }();
    if (!ended)
        return std::move(ended).error();
    close_ended_sessions(notifier, *ended);
    return {};
}

} // namespace velmora
