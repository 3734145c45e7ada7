#pragma once
// Sign-in and account endpoints: POST /auth/login, POST /auth/logout,
// GET /auth/me, POST /auth/change-password (nested under /api by the lead
// router).

#include "auth/auth_user.hpp"
#include "auth/session.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

namespace velmora {

// The four routes, without the /api prefix.
Router api_auth_router();

// LoginResponse: token, expires_at (RFC 3339, +00:00), user (the AuthUser record).
// The admin API's bootstrap answers with the same record.
nlohmann::ordered_json login_response_record(Session const& session, AuthUser const& user);

namespace routes {

// Body LoginRequest {email, password}: trims the e-mail, verifies the
// password (against the decoy hash for an unknown e-mail), then opens a
// session and records the sign-in in one transaction. 400 / 401 / 403 / 500.
asio::awaitable<Result<Reply>> login(AppState const& state, Request& request);
// Deletes the session of the bearer header's token, if any; always 200 OkReply
// unless the database fails. The query's `token` is not looked at.
asio::awaitable<Result<Reply>> logout(AppState const& state, Request& request);
// The AuthUser record of the bearer header's live session; 401 otherwise.
asio::awaitable<Result<Reply>> me(AppState const& state, Request& request);
// For the calling user (header or query token): body ChangePasswordRequest
// {old_password, new_password}; stores the new hash, ends every session of
// the user and writes the audit row in one transaction.
asio::awaitable<Result<Reply>> change_password(AppState const& state, Request& request);

} // namespace routes

} // namespace velmora
