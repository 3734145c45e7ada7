#pragma once
// The calling-user extractor every authenticated route runs before its
// handler: bearer header, else the `token` query parameter, then the session
// lookup. A request without a live session is answered 401 before its body
// is read.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "auth/session.hpp"
#include "http/reply.hpp"
#include "http/router.hpp"
#include "http/request.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora {

// Where a route takes the session token from.
enum class TokenSource {
    HeaderOrQuery, // a usable bearer header, else the `token` query parameter
    HeaderOnly,    // only the bearer header (sign-in housekeeping)
};

// The one session-lookup path of every signed-in route: the token from
// `source`, then the session lookup on a database reader (never on the
// network thread). The user, or the reply to send instead (401 / 500).
asio::awaitable<Result<AuthUser>> authenticated_user(AppState const& state, Request const& request,
    TokenSource source = TokenSource::HeaderOrQuery);
// The lookup of a token already taken from the request, on a database reader.
asio::awaitable<Result<std::optional<AuthUser>>> find_session_user(Database& database, std::string token);
// find_session_user that also gives the session's expiry, for connections that
// must end when their session does.
asio::awaitable<Result<std::optional<LiveSession>>> find_live_session(Database& database, std::string token);

// A route handler for a signed-in caller: it receives the caller's AuthUser.
using AuthenticatedHandler = std::function<asio::awaitable<Result<Reply>>(AppState const&, Request&, AuthUser const&)>;
// Wraps `handler` so that a request without a live session is answered 401
// before its path, query or body is looked at. The route table shows which
// routes need a sign-in by this wrapper.
Handler authenticated(TokenSource source, AuthenticatedHandler handler);

// The live session behind `token` (its user and expiry), told to the read
// turns: the user found is learned, a token with no live session
// forgotten. Every read step that looks a session up for a caller does so
// through this.
Result<std::optional<LiveSession>> lookup_caller(DbConnection& db, ReadTurns& turns, std::string_view token);

// The caller of a route whose database work is one read: the session lookup
// runs at the start of the handler's own read step, on the same reader
// connection and snapshot, so the request crosses to the database threads
// once instead of twice. The lookup is lookup_session, the same as
// authenticated()'s.
class CallerRead {
public:
    CallerRead(Database& database, ReadTurns& turns, std::string token)
        : m_database(database)
        , m_turns(turns)
        , m_token(std::move(token))
    {
    }

    // Runs `fn(DbConnection&, AuthUser const&)` in one read step after the
    // session lookup; without a live session `fn` is not called and the
    // answer is 401 (or the lookup's own error). Path and query parameters
    // are read inside `fn`, so a 401 still comes before their refusals.
    // The step waits for one of its caller's turns first (ReadTurns).
    template<class Fn>
    asio::awaitable<std::invoke_result_t<Fn&, DbConnection&, AuthUser const&>> read(Fn fn)
    {
        using Answer = std::invoke_result_t<Fn&, DbConnection&, AuthUser const&>;
        m_looked_up = true;
        auto step = [this, &fn](DbConnection& db) -> Answer {
            auto session = TRY(lookup_caller(db, m_turns, m_token));
            if (!session)
                return ApiError::Unauthenticated();
            m_session_expires_at = session->expires_at;
            return fn(db, session->user);
        };
        // The turn is taken and given back on the readers' side
        // (Database::read_admitted): a waiting read starts on the reader
        // whose step ended, instead of travelling through its network
        // thread's queue first. The turns outlive this request, which may be
        // gone by the time the step's turn ends.
        auto caller = std::make_shared<std::string const>(m_turns.caller_of(m_token));
        auto admit = [turns = &m_turns, caller](std::function<void()> start) { turns->start_in_turn(*caller, std::move(start)); };
        auto release = [turns = &m_turns, caller] { turns->end_turn(*caller); };
        auto reading = m_database.read_admitted(std::move(step), std::move(admit), std::move(release));
        co_return co_await std::move(reading);
    }

    // The user a read step of an earlier request found behind this token:
    // a key for waits and turns only, never for what may be read (every
    // step still checks the session).
    std::optional<std::string> known_user() const { return m_turns.user_of(m_token); }
    // The session looked up in a step of its own, for a handler that must
    // know its caller before its read step; learned for later requests.
    asio::awaitable<Result<std::optional<AuthUser>>> look_up();
    // The handler's own step (one that may outlive the request) began with
    // the session lookup and its answer came back; or the handler answered
    // with a kept read, which stands only while its session does
    // (kept_reads.hpp).
    void looked_up_in_step() { m_looked_up = true; }

    bool looked_up() const { return m_looked_up; }
    // When the session a step of this request found stops authenticating
    // (set inside the step, before `fn` runs); nothing before a lookup
    // found one.
    std::optional<TimeInstant> session_expires_at() const { return m_session_expires_at; }
    std::string const& token() const { return m_token; }

private:
    Database& m_database;
    ReadTurns& m_turns;
    std::string m_token;
    bool m_looked_up = false;
    std::optional<TimeInstant> m_session_expires_at;
};

// A route handler whose session lookup is left to its one read step.
using AuthenticatedReadHandler = std::function<asio::awaitable<Result<Reply>>(AppState const&, Request&, CallerRead&)>;
// authenticated() for such handlers: a request without a token is answered
// 401 at once; otherwise the handler's read looks the session up. Should a
// handler answer without reading, the session is looked up after it and a
// missing session still wins, so no reply goes out unauthenticated.
Handler authenticated_read(TokenSource source, AuthenticatedReadHandler handler);

// The synchronous form for callers already off the network threads (tests).
Result<AuthUser> extract_auth_user(AppState const& state, Request const& request);

// The token of the first `authorization` header when that header is usable:
// only tabs and 0x20..0x7E, beginning with exactly "Bearer ". The token is
// the rest without surrounding blanks and tabs, and may be empty.
std::optional<std::string> bearer_token(Request const& request);
// The same rule on a header value as it stands (nothing: no header).
std::optional<std::string> bearer_token_in(std::optional<std::string_view> authorization);

// The first non-empty `token` value of a raw query string: the name is
// compared undecoded, the value percent-decoded with '+' kept as '+', then
// read as UTF-8 with U+FFFD for invalid bytes.
std::optional<std::string> query_token(std::string_view query);

// A usable bearer header wins, even with an empty or unknown token;
// otherwise the query's token.
std::optional<std::string> request_token(Request const& request);
// The same choice from the first `authorization` value and the raw query.
std::optional<std::string> choose_token(std::optional<std::string_view> authorization, std::string_view query);

} // namespace velmora
