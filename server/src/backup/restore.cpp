#include "backup/restore.hpp"

#include "core/api_messages.hpp"
#include "core/disk_full.hpp"
#include "backup/entry_names.hpp"
#include "backup/file_io.hpp"
#include "backup/maintenance_gate.hpp"
#include "backup/temp_path.hpp"
#include "blob/blob_upload.hpp"
#include "blob/note_body.hpp"
#include "backup/zip_archive.hpp"
#include "core/os_file.hpp"
#include "core/secure_random.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "store/backup_store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view journal_name = ".restore-journal";
constexpr std::string_view committed_name = "committed";
constexpr std::array<std::string_view, 3> installed_names { "server.db", "notes", "media" };
// The database's side files: they belong to the database file beside them
// and must never meet another one.
constexpr std::array<std::string_view, 3> side_names { "server.db-wal", "server.db-shm", "server.db-journal" };
// What the swap sets aside, in the order the undo puts it back: the
// database before its side files, so a crash in between never leaves the
// old side files beside the new database.
constexpr std::array<std::string_view, 6> set_aside_names { "server.db", "server.db-wal", "server.db-shm", "server.db-journal",
    "notes", "media" };
constexpr std::string_view aside_step = "aside ";
constexpr std::string_view in_step = "in ";
// What backups and restores leave in the data directory only while they
// run; anything with these prefixes at start-up is left over from a crash.
constexpr std::array<std::string_view, 5> transient_prefixes { restore_stage_prefix, restore_upload_prefix, restore_archive_prefix,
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
    return change_write_error(error);
}

bool path_exists(fs::path const& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

Result<void> crash_point()
{
    if (restore_swap::before_change && !restore_swap::before_change())
        return ApiError::Io("stopped before a file change");
    return {};
}

Result<void> rename_path(fs::path const& from, fs::path const& to)
{
    TRY(crash_point());
    // A replace-rename: on Windows it returns once the move is on the disk.
    if (os::replace_file(from, to) != 0)
        return io_error(os::last_error());
    return {};
}

Result<void> remove_path(fs::path const& path)
{
    TRY(crash_point());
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

// The swap journal: the stage's name on its first line, then one line per
// step of the swap, each written and flushed before the step is taken. The
// undo reads only this: a step that is not in it was never taken, and one
// that is may or may not have been (the undo checks which).
struct SwapJournal {
    std::string stage_name;
    std::vector<std::string> steps;

    bool has(std::string_view kind, std::string_view name) const
    {
        return std::find(steps.begin(), steps.end(), std::string(kind) + std::string(name)) != steps.end();
    }
};

std::optional<SwapJournal> read_swap_journal(fs::path const& data_dir)
{
    std::ifstream in(data_dir / journal_name, std::ios::binary);
    if (!in)
        return std::nullopt;
    SwapJournal journal;
    std::getline(in, journal.stage_name);
    // A last line cut short by a crash was not flushed, so its step was not
    // taken: only whole lines count.
    std::string line;
    while (std::getline(in, line)) {
        if (!in.eof())
            journal.steps.push_back(line);
    }
    return journal;
}

// Appends a step's line and flushes it before the step is taken.
Result<void> record_step(fs::path const& data_dir, std::string_view kind, std::string_view name)
{
    TRY(crash_point());
    auto path = data_dir / journal_name;
    int fd = os::open_file(path, os::Open::Append);
    if (fd < 0)
        return io_error(os::last_error());
    auto line = std::string(kind) + std::string(name) + "\n";
    bool ok = os::write_file(fd, line.data(), line.size()) == static_cast<std::int64_t>(line.size()) && os::sync_file(fd) == 0;
    auto error = os::last_error();
    os::close_file(fd);
    if (!ok)
        return io_error(error);
    return {};
}

// Puts the live files back from old/ after a failed or interrupted swap, as
// the journal says. Runs in process and at start-up, and may be killed and
// run again any number of times: each step looks at what is on disk and
// does only what is still to do, so every run ends in the old data.
Result<void> undo_swap(fs::path const& data_dir, fs::path const& stage, SwapJournal const& journal)
{
    auto const fresh = stage / "new";
    auto const old = stage / "old";
    // What moved in goes back to new/ (an entry still in new/ never moved).
    for (auto name : installed_names) {
        if (journal.has(in_step, name) && !path_exists(fresh / name) && path_exists(data_dir / name))
            TRY(rename_path(data_dir / name, fresh / name));
    }
    // The new database's side files go before the old database is back:
    // SQLite would play a hot journal of the new one into the old file. Side
    // files at the live names are the new database's only once it may have
    // moved in (every old one was set aside before) and until the old
    // database is back (then they are its own again).
    bool const new_database_was_live = journal.has(in_step, "server.db");
    bool const old_database_back = journal.has(aside_step, "server.db") && !path_exists(old / "server.db");
    if (new_database_was_live && !old_database_back) {
        for (auto name : side_names) {
            if (path_exists(data_dir / name))
                TRY(remove_path(data_dir / name));
        }
    }
    TRY(sync_directory(data_dir));
    for (auto name : set_aside_names) {
        if (!journal.has(aside_step, name) || !path_exists(old / name))
            continue;
        // Whatever stands at the live name now is not the original (an
        // empty folder made at start-up).
        if (path_exists(data_dir / name))
            TRY(remove_path(data_dir / name));
        TRY(rename_path(old / name, data_dir / name));
        TRY(sync_directory(data_dir));
    }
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
        auto installed = restore_swap::install_files(m_data_dir, m_stage);
        // Whether all or some of the folders moved, reads go to the ones
        // at the paths now (reads wait until the swap is done).
        blob::notes_folder_replaced();
        return installed;
    }

    void roll_back() override
    {
        auto journal = read_swap_journal(m_data_dir);
        // No journal: install() failed before it took any step.
        auto undone = journal ? undo_swap(m_data_dir, m_stage, *journal) : Result<void>();
        blob::notes_folder_replaced();
        if (!undone) {
            // Left for the start-up recovery, which finds the journal.
            log::error(log::server_target, "restore could not be rolled back", { log::text("error", undone.error().debug_string()) });
            m_keep_stage = true;
        }
    }

    void commit() override
    {
        // The media folder is another one now: its blobs are checked anew.
        blob::forget_verified_blobs();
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

    auto const stage = data_dir / (std::string(restore_stage_prefix) + new_uuid_v4());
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

Result<void> restore_swap::install_files(fs::path const& data_dir, fs::path const& stage)
{
    auto const old = stage / "old";
    std::error_code error;
    fs::create_directory(old, error);
    if (error)
        return io_error(error);
    TRY(sync_directory(stage));
    TRY(crash_point());
    TRY(write_durably(data_dir / journal_name, stage.filename().string() + "\n"));
    for (auto name : set_aside_names) {
        if (!path_exists(data_dir / name))
            continue;
        TRY(record_step(data_dir, aside_step, name));
        TRY(rename_path(data_dir / name, old / name));
    }
    for (auto name : installed_names) {
        TRY(record_step(data_dir, in_step, name));
        TRY(rename_path(stage / "new" / name, data_dir / name));
    }
    return sync_directory(data_dir);
}

Result<void> recover_interrupted_restore(fs::path const& data_dir)
{
    auto const journal_path = data_dir / journal_name;
    if (auto journal = read_swap_journal(data_dir)) {
        auto const& stage_name = journal->stage_name;
        bool const well_formed = stage_name.starts_with(restore_stage_prefix) && stage_name.find('/') == std::string::npos;
        if (well_formed) {
            auto const stage = data_dir / stage_name;
            if (path_exists(stage) && !path_exists(stage / committed_name)) {
                auto undone = undo_swap(data_dir, stage, *journal);
                blob::notes_folder_replaced();
                TRY(std::move(undone));
                log::warn(log::server_target, "an interrupted restore was rolled back");
            }
        }
        TRY(remove_path(journal_path));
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
    if (!leftovers.empty())
        log::info(log::server_target, "leftover backup and restore work files removed", { log::display("count", std::to_string(leftovers.size())) });
    return {};
}

} // namespace velmora
