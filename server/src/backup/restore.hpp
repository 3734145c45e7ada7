#pragma once
// Restoring a decrypted backup archive onto this server, and the start-up
// step that finishes or undoes a restore a crash interrupted.
//
// Files in the data directory during a restore:
//   .restore-upload-<random>.vmbak   the uploaded backup (restore_upload)
//   .restore-archive-<uuid>.zip      the archive decrypted from it
//   .restore-stage-<uuid>/unpacked   every entry of the archive
//   .restore-stage-<uuid>/new        server.db, notes/, media/ to install
//   .restore-stage-<uuid>/old        the live ones, set aside by the swap
//   .restore-stage-<uuid>/committed  written once the new files are open
//   .restore-journal                 names the stage, then each step of
//                                    the swap, written before it is taken
// The swap renames the live files into old/ and the new ones into place;
// only after the database has reopened on them is the stage marked
// committed and old/ deleted. Any failure, or a crash before the mark,
// renames everything back as the journal says; that undo may itself be
// interrupted and run again any number of times.

#include "backup/backup_format.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace velmora {

// The names of the restore's work files in the data directory: each a prefix
// and a unique part. What starts with one at start-up was left by a crash.
inline constexpr std::string_view restore_upload_prefix = ".restore-upload-";
inline constexpr std::string_view restore_upload_suffix = ".vmbak";
inline constexpr std::string_view restore_archive_prefix = ".restore-archive-";
inline constexpr std::string_view restore_archive_suffix = ".zip";
inline constexpr std::string_view restore_stage_prefix = ".restore-stage-";

// Checks and unpacks the archive at `archive` and replaces the server's
// database, notes and media with the backup's, reopening `database` on the
// new file. Refused (409) unless the server is empty apart from `caller_id`.
// Returns the backup's manifest.
Result<BackupManifest> restore_backup(Database& database, std::filesystem::path const& data_dir, std::filesystem::path const& archive,
    std::string_view caller_id);

// Runs before the database is opened at start-up: completes a committed
// restore, rolls back one that was not, and removes what backups and
// restores left behind when the process died.
Result<void> recover_interrupted_restore(std::filesystem::path const& data_dir);

// The file changes of a swap and of its undo, apart, so tests can stop them
// at any one as a crash would: each change asks `before_change` first (when
// set) and, on false, stops there with an error.
namespace restore_swap {
inline std::function<bool()> before_change;
// The swap's renames, journal first (what RestoreSwap::install does after
// flushing the unpacked files).
Result<void> install_files(std::filesystem::path const& data_dir, std::filesystem::path const& stage);
} // namespace restore_swap

} // namespace velmora
