#pragma once
// The handlers of the change routes, each for a signed-in caller.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace velmora::api_write {

// The log target of the change routes.
constexpr std::string_view write_target = "velmora_server::routes::api_write";

asio::awaitable<Result<Reply>> create_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> update_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> delete_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> restore_note(AppState const& state, Request& request, AuthUser const& user);

asio::awaitable<Result<Reply>> create_notebook(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> update_notebook(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> ensure_patient_master(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> delete_notebook(AppState const& state, Request& request, AuthUser const& user);

asio::awaitable<Result<Reply>> upload_attachment(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> delete_attachment(AppState const& state, Request& request, AuthUser const& user);

asio::awaitable<Result<Reply>> list_notebook_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> grant_notebook_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> revoke_notebook_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> list_note_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> grant_note_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> revoke_note_acl(AppState const& state, Request& request, AuthUser const& user);

// The note as a reply: row and tags for the caller, the body from its file.
asio::awaitable<Result<Reply>> reply_with_note(AppState const& state, AuthUser const& user, std::string note_id);

} // namespace velmora::api_write
