/*
 * Takes the session token from a request and turns it into the calling user. The token comes from
 * a usable bearer header or, where the source permits, from the query string. authenticated()
 * resolves the user before its handler runs; authenticated_read() hands the handler a CallerRead
 * instead and checks afterwards that a lookup was made. CallerRead's lookups go through
 * lookup_caller, which also updates the read turns.
 */
#include "auth/extract.hpp"

#include "auth/client_info.hpp"
#include "auth/session.hpp"
#include "http/query.hpp"

namespace velmora {

namespace {

constexpr std::string_view bearer_prefix = "Bearer ";


} // namespace

std::optional<std::string> bearer_token_in(std::optional<std::string_view> authorization)
{
    if (!authorization || authorization->empty() || !is_visible_header_text(*authorization))
        return std::nullopt;
    if (!authorization->starts_with(bearer_prefix))
        return std::nullopt;
    // "Bearer  abc " gives "abc", while "Bearer " gives an empty token rather than nothing, a
    // difference choose_token relies on.
    return std::string(trim_blanks(authorization->substr(bearer_prefix.size())));
}

std::optional<std::string> bearer_token(Request const& request)
{
    return bearer_token_in(request.header("authorization"));
}

std::optional<std::string> query_token(std::string_view query)
{
    // Each pass cuts one piece off the front. In "a=1&token=&token=x%2By" the first piece has
    // another name, the second has no value, and the third gives "x+y". Without a further '&' the
    // query becomes empty, which ends the loop.
    while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto equals = piece.find('=');
        auto name = piece.substr(0, equals);
        auto value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        if (name != "token" || value.empty())
            continue;
        // Tokens are URL-safe base64; '+' never means a blank in them.
        return percent_decode(value, PlusSign::StaysPlus);
    }
    return std::nullopt;
}

std::optional<std::string> choose_token(std::optional<std::string_view> authorization, std::string_view query)
{
    // Tests whether there is a token, not whether it has text: an empty bearer token still keeps
    // the query from being read.
    if (auto token = bearer_token_in(authorization))
        return token;
    return query_token(query);
}

std::optional<std::string> request_token(Request const& request)
{
    return choose_token(request.header("authorization"), request.query);
}

asio::awaitable<Result<std::optional<AuthUser>>> find_session_user(Database& database, std::string token)
{
    // The token is a by-value coroutine parameter, so it lives in the coroutine's frame and the
    // reference stays valid until the awaited read ends.
    auto lookup = [&token](DbConnection& db) { return lookup_session(db, token); };
    co_return co_await database.read_reserved(lookup);
}

asio::awaitable<Result<std::optional<LiveSession>>> find_live_session(Database& database, std::string token)
{
    auto lookup = [&token](DbConnection& db) { return lookup_live_session_at(db, token, std::chrono::system_clock::now()); };
    co_return co_await database.read_reserved(lookup);
}

Result<std::optional<LiveSession>> lookup_caller(DbConnection& db, ReadTurns& turns, std::string_view token)
{
    // A failed lookup returns here, before the turns are told anything: an error does not show
    // that the session is gone.
    auto session = TRY(lookup_live_session_at(db, token, std::chrono::system_clock::now()));
    if (session)
        turns.learn(token, session->user.id);
    else
        turns.forget(token);
    return session;
}

asio::awaitable<Result<std::optional<AuthUser>>> CallerRead::look_up()
{
    // Set before the read starts, so authenticated_read makes no second lookup even if this one
    // fails or finds nobody. The handler must answer an empty result itself.
    m_looked_up = true;
    auto lookup = [this](DbConnection& db) -> Result<std::optional<AuthUser>> {
        auto session = TRY(lookup_caller(db, m_turns, m_token));
        if (!session)
            return std::optional<AuthUser>();
        m_session_expires_at = session->expires_at;
        return std::optional<AuthUser>(std::move(session->user));
    };
    co_return co_await m_database.read_reserved(lookup);
}

namespace {

std::optional<std::string> token_from(Request const& request, TokenSource source)
{
    return source == TokenSource::HeaderOnly ? bearer_token(request) : request_token(request);
}

} // namespace

asio::awaitable<Result<AuthUser>> authenticated_user(AppState const& state, Request const& request, TokenSource source)
{
    auto token = token_from(request, source);
    if (!token)
        co_return ApiError::Unauthenticated();
    auto user_result = co_await find_session_user(*state.db, std::move(*token));
    auto user = CO_TRY(std::move(user_result));
    if (!user)
        co_return ApiError::Unauthenticated();
    co_return std::move(*user);
}

Handler authenticated(TokenSource source, AuthenticatedHandler handler)
{
    // The lambda is a coroutine, and its captures live in the closure, not in the coroutine's
    // frame. The returned Handler must therefore outlive every call still running.
    return [source, handler = std::move(handler)](AppState const& state, Request& request) -> asio::awaitable<Result<Reply>> {
        auto user_result = co_await authenticated_user(state, request, source);
        auto user = CO_TRY(std::move(user_result));
        co_return co_await handler(state, request, user);
    };
}

Handler authenticated_read(TokenSource source, AuthenticatedReadHandler handler)
{
    return [source, handler = std::move(handler)](AppState const& state, Request& request) -> asio::awaitable<Result<Reply>> {
        auto token = token_from(request, source);
        if (!token)
            co_return ApiError::Unauthenticated();
        CallerRead caller(*state.db, *state.read_turns, std::move(*token));
        auto reply = co_await handler(state, request, caller);
        // The finished reply is held back until the session is confirmed. A failed lookup or a
        // missing session replaces it, even when the handler itself returned an error.
        if (!caller.looked_up()) {
            auto user_result = co_await find_session_user(*state.db, caller.token());
            auto user = CO_TRY(std::move(user_result));
            if (!user)
                co_return ApiError::Unauthenticated();
        }
        co_return std::move(reply);
    };
}

Result<AuthUser> extract_auth_user(AppState const& state, Request const& request)
{
    auto token = request_token(request);
    if (!token)
        return ApiError::Unauthenticated();
    // Two layers to unwrap: the outer result fails when the lookup fails, and the inner optional
    // is empty when no session matches, which becomes a 401.
    auto user = lookup_session_locked(*state.db, *token);
    if (!user)
        return user.error();
    if (!*user)
        return ApiError::Unauthenticated();
    return std::move(**user);
}

} // namespace velmora
