#pragma once
// The handlers of the admin router, one file per group. All but bootstrap
// run behind authenticated() and receive the signed-in caller.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace velmora::api_admin {

// Log events of the admin API name accounts by id only.
constexpr std::string_view log_target = "velmora_server::routes::api_admin";

// POST /admin/bootstrap: no session; the first administrator, signed in.
asio::awaitable<Result<Reply>> bootstrap(AppState const& state, Request& request);

// POST /admin/backup: body BackupRequest {password}; the sealed file as a download.
asio::awaitable<Result<Reply>> backup(AppState const& state, Request& request, AuthUser const& caller);
// POST /admin/restore: multipart fields `file` and `password`; the backup
// replaces this server's data when it has no user but the caller.
asio::awaitable<Result<Reply>> restore(AppState const& state, Request& request, AuthUser const& caller);
// The download name of a backup made at `now`: "velmora-backup-YYYYMMDD-HHMMSS.vmbak" (UTC).
std::string backup_download_name(std::chrono::system_clock::time_point now);

// GET, POST /admin/users and PATCH, DELETE /admin/users/:id.
asio::awaitable<Result<Reply>> list_users(AppState const& state, Request& request, AuthUser const& caller);
asio::awaitable<Result<Reply>> create_user(AppState const& state, Request& request, AuthUser const& caller);
asio::awaitable<Result<Reply>> update_user(AppState const& state, Request& request, AuthUser const& caller);
asio::awaitable<Result<Reply>> deactivate_user(AppState const& state, Request& request, AuthUser const& caller);

// GET /admin/audit: query AuditQuery {limit, offset, action, actor}.
asio::awaitable<Result<Reply>> audit_log(AppState const& state, Request& request, AuthUser const& caller);

// POST /admin/import-enex: query {job_id}; multipart parts `file` and
// `notebook_name`; the import's UploadEnexResponse once it has run.
asio::awaitable<Result<Reply>> import_enex(AppState const& state, Request& request, AuthUser const& caller);
// GET /admin/import-enex/jobs/:job_id: the job's ImportJob.
asio::awaitable<Result<Reply>> import_job_status(AppState const& state, Request& request, AuthUser const& caller);

} // namespace velmora::api_admin
