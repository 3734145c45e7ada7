#pragma once
// Sessions: the lookup that turns a presented token into the calling user,
// and the sign-out that closes a session's realtime connections. The token
// and its stored key are in auth/session_token.hpp, the session rows
// (create, delete) in store/sessions.hpp; both come with this header.

#include "auth/auth_user.hpp"
#include "auth/session_token.hpp"
#include "core/result.hpp"
#include "core/time_format.hpp"
#include "db/database.hpp"
#include "notify/notifier.hpp"
#include "store/sessions.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The user of the live session `token`; nothing for an unknown token, an
// inactive user or an expired session (checked in that order); Internal for
// an unparsable expiry or a stored role outside the four; Db on failure.
Result<std::optional<AuthUser>> lookup_session(DbConnection& db, std::string_view token);
// The same against the instant `now`: a session expiring exactly at `now` is still live.
Result<std::optional<AuthUser>> lookup_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now);
// lookup_session holding the database lock only for the lookup.
Result<std::optional<AuthUser>> lookup_session_locked(Database& database, std::string_view token);

// A live session: its user and the instant it stops authenticating.
struct LiveSession {
    AuthUser user;
    TimeInstant expires_at;
};
// lookup_session_at that also gives the session's expiry.
Result<std::optional<LiveSession>> lookup_live_session_at(DbConnection& db, std::string_view token, std::chrono::system_clock::time_point now);
// lookup_live_session_at against the current time, holding the database lock only for the lookup.
Result<std::optional<LiveSession>> lookup_live_session_locked(Database& database, std::string_view token);

// Closes the realtime connections opened with the ended sessions. Call it
// after the database guard is gone: the hub and the database lock are never
// held together.
void close_ended_sessions(Notifier& notifier, EndedSessions const& ended);

// Sign-out of one token: locks, deletes, unlocks, closes its realtime connections.
Result<void> end_session(Database& database, Notifier& notifier, std::string_view token);

} // namespace velmora
