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
#include "store/backup_store.hpp"

#include <shared_mutex>

namespace velmora {

namespace fs = std::filesystem;

Result<BackupFile> create_backup(Database& database, fs::path const& data_dir, std::string_view password)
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

    auto archive = TRY(ZipWriter::create(archive_path.path()));
    TRY(archive.add_text("manifest.json", write_backup_manifest(manifest), api_message::BackupZipManifest<std::string_view>));
    TRY(archive.add_file("server.db", snapshot.path(), api_message::BackupZipDb<std::string_view>));
    TRY(write_backup_files(archive, notes_dir(data_dir), "notes", files.note_bodies));
    TRY(write_backup_files(archive, media_dir(data_dir), "media", files.blobs));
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

} // namespace velmora
