#pragma once
// POST /api/admin/backup and POST /api/admin/restore: an administrator
// downloads an encrypted backup of the whole server, or restores one onto
// an empty server. The work runs on the blocking threads (backup/).

#include "http/router.hpp"

#include <chrono>
#include <string>

namespace velmora {

namespace routes {
asio::awaitable<Reply> admin_backup(AppState const& state, Request& request);
asio::awaitable<Reply> admin_restore(AppState const& state, Request& request);
} // namespace routes

// The two routes, for the admin router.
Router api_backup_router();

// The download name of a backup made at `now`: "velmora-backup-YYYYMMDD-HHMMSS.vmbak" (UTC).
std::string backup_download_name(std::chrono::system_clock::time_point now);

} // namespace velmora
