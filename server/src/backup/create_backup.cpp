#include "backup/create_backup.hpp"

#include "backup/backup_file.hpp"
#include "backup/backup_format.hpp"
#include "core/api_messages.hpp"
#include "backup/maintenance_gate.hpp"
#include "backup/zip_archive.hpp"
#include "blob/held_removals.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "store/backup_store.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <shared_mutex>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "velmora_server::backup";
// The notes a refused backup names in its reply; the log names them all.
constexpr std::size_t damaged_notes_named = 5;

// A backup holds whole bodies or none: one that would restore a damaged or
// missing body as a note's text fails, naming the notes, so the
// administrator can save them again or restore them before backing up.
Result<void> check_note_bodies(fs::path const& data_dir, std::vector<SnapshotBody> const& bodies)
{
    std::vector<std::string> damaged;
    for (auto const& body : bodies) {
        if (!blob::note_body_is_whole(data_dir, body.body_path, body.check))
            damaged.push_back(body.note_id);
    }
    if (damaged.empty())
        return {};
    log::error(log_target, "backup refused: note bodies damaged or missing",
        { log::display("count", std::to_string(damaged.size())), log::text("note_ids", fmt::format("{}", fmt::join(damaged, ","))) });
    std::vector<std::string> named(damaged.begin(), damaged.begin() + std::min(damaged.size(), damaged_notes_named));
    auto listed = fmt::format("{}{}", fmt::join(named, ", "), damaged.size() > named.size() ? ", …" : "");
    return api_message::BackupBodiesDamaged(damaged.size(), listed);
}

Result<BackupFile> write_backup(Database& database, fs::path const& data_dir, std::string_view password)
{
    std::shared_lock shared(maintenance_gate());
    auto const id = new_uuid_v4();
    TempPath snapshot(data_dir / fmt::format(".backup-snapshot-{}.db", id));
    TempPath archive_path(data_dir / fmt::format(".backup-work-{}.zip", id));
    auto sealed = std::make_shared<TempPath>(data_dir / fmt::format(".backup-work-{}.vmbak", id));

    SnapshotCounts counts;
    SnapshotFiles files;
    // From the snapshot on, no body version or blob it names is removed
    // until the archive is written: the archive holds exactly the files its
    // database names, whatever editors do meanwhile.
    blob::StoreReaders reading;
    {
        auto writer = database.lock();
        counts = TRY(snapshot_database(*writer, snapshot.path()));
        files = TRY(snapshot_files(*writer));
    }
    BackupManifest manifest;
    manifest.created_at = now_rfc3339();
    manifest.user_count = counts.users;
    manifest.notebook_count = counts.notebooks;
    manifest.note_count = counts.notes;
    manifest.attachment_count = counts.attachments;
    TRY(remove_snapshot_sessions(snapshot.path()));
    TRY(check_note_bodies(data_dir, files.bodies));

    auto archive = TRY(ZipWriter::create(archive_path.path()));
    TRY(archive.add_text("manifest.json", write_backup_manifest(manifest), api_message::BackupZipManifest<std::string_view>));
    TRY(archive.add_file("server.db", snapshot.path(), api_message::BackupZipDb<std::string_view>));
    TRY(write_backup_files(archive, notes_dir(data_dir), "notes", files.note_bodies));
    TRY(write_backup_files(archive, media_dir(data_dir), "media", files.blobs, files.blob_sizes));
    TRY(archive.finish());
    snapshot.remove();

    TRY(seal_backup(archive_path.path(), sealed->path(), password));
    archive_path.remove();
    std::error_code error;
    auto size = fs::file_size(sealed->path(), error);
    if (error)
        return ApiError::Io(error.message());
    return BackupFile { std::move(sealed), size };
}

} // namespace

Result<BackupFile> create_backup(Database& database, fs::path const& data_dir, std::string_view password)
{
    // Whichever step met the full disk (the snapshot, the archive, the
    // sealed file), its work files are gone with it and the reply says so.
    auto made = write_backup(database, data_dir, password);
    if (!made && made.error().kind() == ApiErrorKind::InsufficientStorage)
        return api_message::BackupDiskFull();
    return made;
}

} // namespace velmora
