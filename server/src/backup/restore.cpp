#include "backup/restore.hpp"

#include "core/api_messages.hpp"
#include "backup/entry_names.hpp"
#include "backup/file_io.hpp"
#include "backup/maintenance_gate.hpp"
#include "backup/temp_path.hpp"
#include "backup/zip_archive.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "store/backup_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view stage_prefix = ".restore-stage-";
constexpr std::string_view journal_name = ".restore-journal";
constexpr std::string_view committed_name = "committed";
constexpr std::array<std::string_view, 3> installed_names { "server.db", "notes", "media" };
constexpr std::array<std::string_view, 2> wal_names { "server.db-wal", "server.db-shm" };
// What backups and restores leave in the data directory only while they
// run; anything with these prefixes at start-up is left over from a crash.
constexpr std::array<std::string_view, 5> transient_prefixes { ".restore-stage-", ".restore-upload-", ".restore-archive-",
    ".backup-snapshot-", ".backup-work-" };

// Bounds on what an archive may make us hold or write. A manifest is a few
// hundred bytes; a server has some hundred thousand files; deflate of real
// notes, attachments and a vacuumed database stays far below 100:1, so an
// archive that expands further is refused before it fills the disk.
constexpr std::uint64_t max_manifest_bytes = 1024 * 1024;
constexpr std::uint64_t max_archive_entries = 5'000'000;
constexpr std::uint64_t max_expansion_ratio = 100;
constexpr std::uint64_t expansion_allowance = 64ull * 1024 * 1024;

ApiError io_error(std::error_code const& error)
{
    return ApiError::Io(error.message());
}

bool path_exists(fs::path const& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

Result<void> rename_path(fs::path const& from, fs::path const& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        return io_error(error);
    return {};
}

Result<void> remove_path(fs::path const& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        return io_error(error);
    return {};
}

// Writes a small file durably: data, then the directory entry.
Result<void> write_durably(fs::path const& path, std::string_view text)
{
    auto file = TRY(File::create(path));
    TRY(file.write_all(text));
    TRY(file.sync());
    TRY(file.close());
    return sync_directory(path.parent_path());
}

// Puts the live files back from old/ after a failed or interrupted swap. Runs
// in process and at start-up, and can run again after a crash inside it.
// Whatever stands at a live name while old/ holds the original is not the
// original (the new file, or an empty folder made at start-up) and goes; an
// entry missing from both new/ and old/ was installed where there was none.
Result<void> undo_swap(fs::path const& data_dir, fs::path const& stage)
{
    auto const fresh = stage / "new";
    auto const old = stage / "old";
    bool const database_moved_in = !path_exists(fresh / "server.db");
    for (auto name : installed_names) {
        bool const set_aside = path_exists(old / name);
        bool const moved_in = !path_exists(fresh / name);
        if ((set_aside || moved_in) && path_exists(data_dir / name))
            TRY(remove_path(data_dir / name));
        if (set_aside)
            TRY(rename_path(old / name, data_dir / name));
    }
    for (auto name : wal_names) {
        bool const set_aside = path_exists(old / name);
        if ((set_aside || database_moved_in) && path_exists(data_dir / name))
            TRY(remove_path(data_dir / name));
        if (set_aside)
            TRY(rename_path(old / name, data_dir / name));
    }
    TRY(sync_directory(data_dir));
    return remove_path(data_dir / journal_name);
}

class RestoreSwap final : public FileSwap {
public:
    RestoreSwap(fs::path data_dir, fs::path stage, std::string_view caller_id)
        : m_data_dir(std::move(data_dir))
        , m_stage(std::move(stage))
        , m_caller_id(caller_id)
    {
    }

    Result<void> check(DbConnection& writer) override
    {
        // Asked again with writes held: a user created since the first check
        // would otherwise be lost.
        if (!TRY(server_is_empty_for(writer, m_caller_id)))
            return api_message::RestoreNotEmpty();
        return {};
    }

    Result<void> install() override
    {
        // The unpacked files reach the disk before the swap makes them live.
        TRY(sync_file_system(m_data_dir));
        TRY(write_durably(m_data_dir / journal_name, m_stage.filename().string()));
        auto const old = m_stage / "old";
        std::error_code error;
        fs::create_directory(old, error);
        if (error)
            return io_error(error);
        for (auto name : installed_names) {
            if (path_exists(m_data_dir / name))
                TRY(rename_path(m_data_dir / name, old / name));
        }
        for (auto name : wal_names) {
            if (path_exists(m_data_dir / name))
                TRY(rename_path(m_data_dir / name, old / name));
        }
        for (auto name : installed_names)
            TRY(rename_path(m_stage / "new" / name, m_data_dir / name));
        return sync_directory(m_data_dir);
    }

    void roll_back() override
    {
        if (auto undone = undo_swap(m_data_dir, m_stage); !undone) {
            // Left for the start-up recovery, which finds the journal.
            log::error(log::server_target, "restore could not be rolled back", { log::text("error", undone.error().debug_string()) });
            m_keep_stage = true;
        }
    }

    void commit() override
    {
        if (auto marked = write_durably(m_stage / committed_name, "committed"); !marked) {
            log::error(log::server_target, "restore commit mark not written", { log::text("error", marked.error().debug_string()) });
            // Without the mark a crash before the journal goes would undo a
            // restore the server already serves; removing the journal now
            // makes it final.
        }
        std::error_code ignored;
        fs::remove(m_data_dir / journal_name, ignored);
        (void)sync_directory(m_data_dir);
    }

    bool keep_stage() const { return m_keep_stage; }

private:
    fs::path m_data_dir;
    fs::path m_stage;
    std::string m_caller_id;
    bool m_keep_stage = false;
};

// First pass: the manifest (a later one replaces an earlier) and whether
// the database is there.
Result<BackupManifest> read_archive_summary(ZipReader const& archive)
{
    if (archive.entry_count() > max_archive_entries)
        return api_message::RestoreZip(fmt::format("{} entries exceed the limit of {}", archive.entry_count(), max_archive_entries));
    std::optional<BackupManifest> manifest;
    bool has_database = false;
    for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
        auto name = TRY(archive.name(index));
        if (name == "server.db")
            has_database = true;
        if (name != "manifest.json")
            continue;
        std::string text;
        TRY(archive.read(index, [&](std::string_view chunk) -> Result<void> {
            if (text.size() + chunk.size() > max_manifest_bytes)
                return api_message::RestoreManifestMalformed(fmt::format("larger than {} bytes", max_manifest_bytes));
            text.append(chunk);
            return {};
        }));
        auto parsed = read_backup_manifest(text);
        if (!parsed)
            return api_message::RestoreManifestMalformed(parsed.error());
        manifest = std::move(parsed).value();
    }
    if (!manifest)
        return api_message::RestoreMissingManifest();
    if (!has_database)
        return api_message::RestoreMissingDatabase();
    return std::move(*manifest);
}

// Second pass: every entry but directories into `unpacked`, as regular files.
Result<void> unpack_archive(ZipReader const& archive, fs::path const& unpacked, std::uint64_t archive_bytes)
{
    std::uint64_t const limit = archive_bytes * max_expansion_ratio + expansion_allowance;
    std::uint64_t written = 0;
    for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
        auto name = TRY(archive.name(index));
        if (is_directory_entry_name(name))
            continue;
        if (is_unsafe_entry_name(name))
            return api_message::RestoreUnsafePath(name);
        auto const target = unpacked / fs::path(name);
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error)
            return io_error(error);
        auto file = TRY(File::create(target));
        TRY(archive.read(index, [&](std::string_view chunk) -> Result<void> {
            written += chunk.size();
            if (written > limit)
                return api_message::RestoreZip(fmt::format("archive expands past {} bytes", limit));
            return file.write_all(chunk);
        }));
        TRY(file.close());
    }
    return {};
}

// What the swap installs: the database and the top-level regular files of
// notes/ and media/ (entries in sub-folders or elsewhere stay behind).
Result<void> gather_install_set(fs::path const& unpacked, fs::path const& fresh)
{
    std::error_code error;
    fs::create_directories(fresh, error);
    if (error)
        return io_error(error);
    TRY(rename_path(unpacked / "server.db", fresh / "server.db"));
    for (std::string_view folder : { "notes", "media" }) {
        auto const target = fresh / folder;
        fs::create_directory(target, error);
        if (error)
            return io_error(error);
        auto const source = unpacked / folder;
        if (!fs::is_directory(fs::symlink_status(source, error)))
            continue;
        for (fs::directory_iterator listing(source, error), end; listing != end; listing.increment(error)) {
            if (error)
                return io_error(error);
            if (listing->is_regular_file(error) && !listing->is_symlink(error))
                TRY(rename_path(listing->path(), target / listing->path().filename()));
        }
        if (error)
            return io_error(error);
    }
    return {};
}

} // namespace

Result<BackupManifest> restore_backup(Database& database, fs::path const& data_dir, fs::path const& archive_path, std::string_view caller_id)
{
    std::unique_lock exclusive(maintenance_gate());
    {
        auto writer = database.lock();
        if (!TRY(server_is_empty_for(*writer, caller_id)))
            return api_message::RestoreNotEmpty();
    }
    auto archive = TRY(ZipReader::open(archive_path));
    auto manifest = TRY(read_archive_summary(archive));

    auto const stage = data_dir / (std::string(stage_prefix) + new_uuid_v4());
    std::error_code error;
    fs::create_directories(stage, error);
    if (error)
        return io_error(error);
    TempPath stage_guard(stage);

    std::uint64_t archive_bytes = fs::file_size(archive_path, error);
    if (error)
        return io_error(error);
    TRY(unpack_archive(archive, stage / "unpacked", archive_bytes));
    TRY(gather_install_set(stage / "unpacked", stage / "new"));
    TRY(check_restored_database(stage / "new" / "server.db"));

    RestoreSwap swap(data_dir, stage, caller_id);
    auto swapped = database.swap_files(swap);
    if (swap.keep_stage())
        stage_guard.release();
    TRY(std::move(swapped));
    return manifest;
}

Result<void> recover_interrupted_restore(fs::path const& data_dir)
{
    auto const journal = data_dir / journal_name;
    if (path_exists(journal)) {
        std::ifstream in(journal, std::ios::binary);
        std::string stage_name;
        std::getline(in, stage_name);
        bool const well_formed = stage_name.starts_with(stage_prefix) && stage_name.find('/') == std::string::npos;
        if (well_formed) {
            auto const stage = data_dir / stage_name;
            if (path_exists(stage) && !path_exists(stage / committed_name)) {
                TRY(undo_swap(data_dir, stage));
                log::warn(log::server_target, "an interrupted restore was rolled back");
            }
        }
        TRY(remove_path(journal));
    }
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator listing(data_dir, error), end; listing != end; listing.increment(error)) {
        if (error)
            break;
        auto name = listing->path().filename().string();
        for (auto prefix : transient_prefixes) {
            if (name.starts_with(prefix)) {
                leftovers.push_back(listing->path());
                break;
            }
        }
    }
    if (error)
        return io_error(error);
    for (auto const& path : leftovers)
        TRY(remove_path(path));
    return {};
}

} // namespace velmora
