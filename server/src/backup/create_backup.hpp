#pragma once
// Building a backup of the whole server: snapshot, manifest, archive, seal.

#include "backup/temp_path.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace velmora {

// The sealed file, removed from the data directory when the last owner lets
// it go (after the reply that streams it has been sent).
struct BackupFile {
    std::shared_ptr<TempPath> file;
    std::uint64_t size = 0;
};

// Runs on a blocking thread: VACUUM INTO a snapshot with its counts (one
// database lock hold), sessions removed from the snapshot, the manifest,
// the ZIP (manifest.json, server.db, notes/*, media/*) written to a work
// file, the snapshot deleted, then the archive sealed with `password`.
// Every work file is removed on every return; only the sealed file remains.
Result<BackupFile> create_backup(Database& database, std::filesystem::path const& data_dir, std::string_view password);

} // namespace velmora
