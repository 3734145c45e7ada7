#include "routes/api_auth.hpp"

#include "app_state.hpp"
#include "auth/client_info.hpp"
#include "auth/extract.hpp"
#include "auth/held_sessions.hpp"
#include "auth/session.hpp"
#include "auth/password.hpp"
#include "core/api_messages.hpp"
#include "core/time_format.hpp"
#include "velmora/common/unicode.hpp"
#include "db/database.hpp"
#include "http/extract.hpp"
#include "logging.hpp"
#include "routes/write_gate_layer.hpp"
#include "store/credentials.hpp"
#include "velmora/common/strict_json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view auth_log_target = "velmora_server::routes::api_auth";

// ---- request records ----

struct LoginRequest {
    std::string email;
    std::string password;
};

struct ChangePasswordRequest {
    std::string old_password;
    std::string new_password;
};

// A body that does not fit its record is the 422 refusal.
Result<RecordReader> open_record(nlohmann::json const& body, std::string_view record_name, std::vector<std::string_view> fields)
{
    auto record = RecordReader::create(body, record_name, std::move(fields));
    if (!record)
        return json_data_refusal(record.error().detail);
    return std::move(*record);
}

Result<std::string> required_text(RecordReader const& record, std::string_view field)
{
    auto value = record.required_string(field);
    if (!value)
        return json_data_refusal(value.error().detail);
    return std::move(*value);
}

Result<LoginRequest> read_login_request(nlohmann::json const& body)
{
    auto record = TRY(open_record(body, "LoginRequest", { "email", "password" }));
    auto email = TRY(required_text(record, "email"));
    auto password = TRY(required_text(record, "password"));
    return LoginRequest { std::move(email), std::move(password) };
}

Result<ChangePasswordRequest> read_change_password_request(nlohmann::json const& body)
{
    auto record = TRY(open_record(body, "ChangePasswordRequest", { "old_password", "new_password" }));
    auto old_password = TRY(required_text(record, "old_password"));
    auto new_password = TRY(required_text(record, "new_password"));
    return ChangePasswordRequest { std::move(old_password), std::move(new_password) };
}

// The keys of the sign-in limits: the e-mail as the lookup compares it
// (NOCASE folds A to Z only), and the connection's peer address. The
// x-forwarded-for text is the client's own say and changes at will.
std::string email_key(std::string_view email) { return ascii_lower(email); }
std::string address_key(Request const& request) { return request.peer ? request.peer->to_string() : std::string("unknown"); }

// How long a refused attempt waits before its 429 goes out, holding one of
// its client's request turns (ConnectionLimits::requests_per_client) and no
// thread. Sending a refused attempt again costs a client nothing; answered
// at once, one address could make thousands a second and take the network
// threads from everyone else. Held, it makes a handful.
constexpr std::chrono::milliseconds refusal_delay { 1000 };

// 429 with Retry-After, before any verification is spent on the attempt.
Reply throttled_reply(std::chrono::seconds wait)
{
    auto reply = error_reply(api_message::SignInThrottled(wait.count()));
    reply.headers.set(http::field::retry_after, std::to_string(wait.count()));
    return reply;
}

} // namespace

nlohmann::ordered_json login_response_record(Session const& session, AuthUser const& user)
{
    nlohmann::ordered_json record;
    record["token"] = session.token;
    record["expires_at"] = format_rfc3339(session.expires_at);
    record["user"] = user.to_record();
    return record;
}

namespace routes {

// Awaitables are named before they are awaited: g++ 12 mishandles
// temporaries built inside a co_await expression.
asio::awaitable<Result<Reply>> login(AppState const& state, Request& request)
{
    auto const user_agent = client_user_agent(request);
    auto const address = client_address(request);

    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto credentials = CO_TRY(read_login_request(body));

    // The password is never trimmed: one made of blanks counts as given.
    auto const email = trim(credentials.email);
    if (email.empty() || credentials.password.empty())
        co_return api_message::SignInFieldsRequired();

    auto& limits = *state.sign_in_limits;
    auto const by_email = email_key(email);
    auto const by_address = address_key(request);
    auto const by_pair = SignInLimits::pair_key(by_email, by_address);
    auto wait = std::max(limits.by_email_and_address.refused_for(by_pair).value_or(std::chrono::seconds(0)),
        limits.by_address.refused_for(by_address).value_or(std::chrono::seconds(0)));
    // An e-mail guessed from many addresses: those that failed it take turns.
    bool const pair_failed_lately = limits.by_email_and_address.has_failures(by_pair);
    if (wait.count() == 0 && pair_failed_lately && limits.by_email.refused_for(by_email) && !limits.email_turns.take(by_email))
        wait = SignInLimits::email_spacing;
    if (wait.count() > 0) {
        asio::steady_timer held(co_await asio::this_coro::executor, refusal_delay);
        co_await held.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return throttled_reply(wait);
    }
    // Attempts from an address that failed lately wait for a verification
    // slot behind everyone else's: real users, who rarely fail, go first.
    // Failures of the e-mail elsewhere do not count here, so the owner is
    // not put last while someone guesses his password.
    bool const failed_lately = pair_failed_lately || limits.by_address.has_failures(by_address);
    auto const priority = failed_lately ? SlotPriority::Later : SlotPriority::First;
    // Counted as failed until it succeeds: attempts sent all at once are
    // refused past the limit too, not only those that come after the failures.
    limits.by_email_and_address.record_failure(by_pair);
    limits.by_address.record_failure(by_address);
    limits.by_email.record_failure(by_email);

    // One indexed look-up on the session checks' own reader: a flood of
    // sign-ins neither queues on the writer ahead of everyone's changes nor
    // waits behind long list reads. Attempts past the limits never get here.
    auto lookup = [&email](DbConnection& db) { return find_login_user(db, email); };
    auto row_result = co_await state.db->read_reserved(std::move(lookup));
    auto row = CO_TRY(std::move(row_result));

    // Every request that gets here pays one full verification, so an unknown
    // e-mail cannot be told from a wrong password by timing. A stored hash
    // that does not parse counts as a mismatch.
    auto stored_hash = row ? row->password_hash : std::string(decoy_password_hash);
    auto verifying = verify_password_async(credentials.password, std::move(stored_hash), priority);
    auto verified = co_await std::move(verifying);
    bool const matches = verified.has_value() && *verified;
    if (!row || !matches)
        co_return ApiError::InvalidCredentials();
    limits.by_email_and_address.forget(by_pair);
    limits.by_address.forget(by_address);

    auto const& user_row = *row;
    // After the password test, so only the account holder learns it is disabled.
    if (!user_row.active)
        co_return api_message::AccountDisabled();
    auto role = parse_role(user_row.role);
    if (!role)
        co_return api_message::SignInRoleInvalid(user_row.role);

    AuthUser user { .id = user_row.id, .email = user_row.email, .display_name = user_row.display_name, .role = *role };
    // No change can be stored: the session is kept in memory until the
    // server stops, so staff can still sign in and read.
    auto hold_in_memory = [&](std::string_view why) {
        Session session { new_session_token(), std::chrono::system_clock::now() + session_lifetime };
        auto ended = held_sessions().keep({ session_key(session.token), user.id, session.expires_at }, max_sessions_per_user);
        close_ended_sessions(state.notifier(), EndedSessions { std::move(ended) });
        log::warn(auth_log_target, "sign-in kept in memory", { log::display("user_id", user.id), log::display("why", std::string(why)) });
        return json_reply(to_compact(login_response_record(session, user)));
    };
    if (state.db->writes_stop() != WritesStop::None)
        co_return hold_in_memory("the disk takes no changes");

    auto session_result = co_await state.db->on_writer_thread([&] { return open_login_session(*state.db, user_row.id, user_agent, address); });
    // The disk filled up while the server runs: the session row did not fit,
    // and nothing of the sign-in was stored.
    if (!session_result && session_result.error().kind() == ApiErrorKind::InsufficientStorage)
        co_return hold_in_memory("the disk is full");
    auto opened = CO_TRY(std::move(session_result));
    // The user's oldest sessions past the bound are over: so are their sockets.
    close_ended_sessions(state.notifier(), opened.ended);
    auto const& session = opened.session;

    co_return json_reply(to_compact(login_response_record(session, user)));
}

asio::awaitable<Result<Reply>> logout(AppState const& state, Request& request)
{
    auto token = bearer_token(request);
    if (!token)
        co_return ok_reply();
    // Whether a session had this token is neither checked nor told.
    if (held_sessions().end(session_key(*token))) {
        close_ended_sessions(state.notifier(), EndedSessions { { session_key(*token) } });
        co_return ok_reply();
    }
    if (auto why = state.db->writes_stop(); why != WritesStop::None)
        co_return writes_stopped_error(why);
    auto ended = co_await state.db->on_writer_thread([&] { return end_session(*state.db, state.notifier(), *token); });
    CO_TRY(std::move(ended));
    co_return ok_reply();
}

asio::awaitable<Result<Reply>> me(AppState const& state, Request& request)
{
    auto user_result = co_await authenticated_user(state, request, TokenSource::HeaderOnly);
    auto user = CO_TRY(std::move(user_result));
    co_return json_reply(to_compact(user.to_record()));
}

asio::awaitable<Result<Reply>> change_password(AppState const& state, Request& request)
{
    // Without a live session the body is never read.
    auto user_result = co_await authenticated_user(state, request);
    auto user = CO_TRY(std::move(user_result));

    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto change = CO_TRY(read_change_password_request(body));

    // Both checks come before the old password is verified: a too-short or
    // unchanged new password is refused even when the old one is wrong.
    if (code_point_count(change.new_password) < min_password_length)
        co_return api_message::NewPasswordTooShort();
    if (change.new_password == change.old_password)
        co_return api_message::NewPasswordUnchanged();

    auto stored_hash_result = co_await state.db->on_writer_thread([&] { return load_password_hash(*state.db, user.id); });
    auto stored_hash = CO_TRY(std::move(stored_hash_result));
    auto verifying = verify_password_async(change.old_password, std::move(stored_hash));
    auto verified = co_await std::move(verifying);
    if (!verified.has_value() || !*verified)
        co_return ApiError::InvalidCredentials();

    auto hashing = hash_password_async(change.new_password);
    auto new_hash_result = co_await std::move(hashing);
    auto new_hash = CO_TRY(std::move(new_hash_result));

    auto ended_result = co_await state.db->on_writer_thread([&] { return store_new_password(*state.db, new_hash, user.id); });
    auto ended = CO_TRY(std::move(ended_result));
    close_ended_sessions(state.notifier(), ended);
    co_return ok_reply();
}

} // namespace routes

Router api_auth_router()
{
    Router router;
    // Sign-in, sign-out and password changes write: they wait while a
    // restore replaces the database, rather than half-run against two files.
    router.post("/auth/login", behind_write_gate(routes::login, WhenWritesStopped::PassThrough));
    router.post("/auth/logout", behind_write_gate(routes::logout, WhenWritesStopped::PassThrough));
    router.get("/auth/me", routes::me);
    router.post("/auth/change-password", behind_write_gate(routes::change_password));
    return router;
}

} // namespace velmora
