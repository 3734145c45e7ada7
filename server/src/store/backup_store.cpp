/*
 * Does the database work of backup and restore. For a backup, snapshot_database copies the live
 * database into a file and counts its rows, snapshot_files lists the bodies and blobs those rows
 * name, and remove_snapshot_sessions reopens the copy to empty its sessions table. For a restore,
 * server_is_empty_for decides whether the present data may be replaced, and
 * check_restored_database inspects the incoming file. Work on a file goes through a private handle
 * from open_file, while the rest uses the connection the caller passes in.
 */
#include "store/backup_store.hpp"

#include "core/api_messages.hpp"
#include "core/os_file.hpp"
#include "db/migrations.hpp"

#include <fmt/format.h>

#include <memory>

namespace velmora {

namespace {

// The oldest schema a backup may carry: every version since has been
// upgraded in place by the migrations.
constexpr int oldest_restorable_schema = 3;

// sqlite3_close_v2 puts off the real close while statements are still unfinalized, where plain
// sqlite3_close would refuse.
struct HandleCloser {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using Handle = std::unique_ptr<sqlite3, HandleCloser>;

// A private connection to a file that is not the live database.
Result<Handle> open_file(std::filesystem::path const& path, int flags)
{
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking for this connection, so it must not be used by two
    // threads at once.
    int rc = sqlite3_open_v2(os::path_text(path).c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is owned before the result
    // is checked; otherwise the error path would leak it.
    Handle handle(raw);
    // The handle is null only when SQLite could not allocate it, and then the text has to come
    // from the code alone.
    if (rc != SQLITE_OK)
        return db_error(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc)));
    return handle;
}

Result<std::int64_t> count_rows(DbConnection& connection, std::string_view statement_text)
{
    auto statement = TRY(connection.prepare(statement_text));
    // COUNT(*) gives one row even for an empty table, so no row at all is an error and not a zero.
    if (!TRY(statement.step()))
        return db_error("count returned no row");
    return statement.integer(0);
}

bool is_bare_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the zero byte in the set; a plain literal would end before it.
    // "a/b" and "a\b" are both refused, whatever the platform's own separator.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Capitals do not pass: "ab12" is accepted, "AB12" is not.
bool is_lower_hex(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

Result<SnapshotCounts> snapshot_database(DbConnection& writer, std::filesystem::path const& snapshot)
{
    // VACUUM cannot run inside an open transaction, and INTO refuses a target file that already
    // has content.
    TRY(writer.execute("VACUUM INTO ?1", os::path_text(snapshot)));
    SnapshotCounts counts;
    counts.users = TRY(count_rows(writer, "SELECT COUNT(*) FROM users"));
    counts.notebooks = TRY(count_rows(writer, "SELECT COUNT(*) FROM notebooks"));
    counts.notes = TRY(count_rows(writer, "SELECT COUNT(*) FROM notes"));
    counts.attachments = TRY(count_rows(writer, "SELECT COUNT(*) FROM attachments"));
    return counts;
}

Result<SnapshotFiles> snapshot_files(DbConnection& writer)
{
    SnapshotFiles files;
    auto bodies = TRY(writer.prepare("SELECT DISTINCT body_path FROM notes"));
    while (TRY(bodies.step()))
        files.note_bodies.push_back(TRY(bodies.text(0)));
    auto blobs = TRY(writer.prepare("SELECT DISTINCT rel_path FROM attachments"));
    while (TRY(blobs.step()))
        files.blobs.push_back(TRY(blobs.text(0)));
    // One entry per note, without DISTINCT, because each row carries its own recorded size and
    // hash to check against; both may be null.
    auto checks = TRY(writer.prepare("SELECT id, body_path, body_size, body_sha256 FROM notes"));
    while (TRY(checks.step()))
        files.bodies.push_back({ TRY(checks.text(0)), TRY(checks.text(1)), { TRY(checks.optional_integer(2)), TRY(checks.optional_text(3)) } });
    // Rows sharing a blob are folded into one entry with the largest size: 10 and 12 for one path
    // give 12.
    auto sizes = TRY(writer.prepare("SELECT rel_path, MAX(size_bytes) FROM attachments GROUP BY rel_path"));
    while (TRY(sizes.step()))
        files.blob_sizes.emplace(TRY(sizes.text(0)), TRY(sizes.integer(1)));
    return files;
}

Result<void> remove_snapshot_sessions(std::filesystem::path const& snapshot)
{
    // Without SQLITE_OPEN_CREATE a missing snapshot is an error instead of a new, empty database.
    auto handle = TRY(open_file(snapshot, SQLITE_OPEN_READWRITE));
    DbConnection connection(handle.get());
    // secure_delete zeroes the freed cells; the rollback journal keeps the
    // file a single file.
    TRY(connection.exec_batch("PRAGMA journal_mode = DELETE;PRAGMA secure_delete = ON;DELETE FROM sessions;"));
    return {};
}

Result<bool> server_is_empty_for(DbConnection& connection, std::string_view caller_id)
{
    // Two rows are enough to decide, since a second user already rules the restore out.
    auto statement = TRY(connection.prepare("SELECT id FROM users LIMIT 2"));
    int users = 0;
    bool only_caller = true;
    while (TRY(statement.step())) {
        ++users;
        if (TRY(statement.text(0)) != caller_id)
            only_caller = false;
    }
    // No users gives true, the caller alone gives true, one other user gives false, and two users
    // give false even if one is the caller.
    return users == 0 || (users == 1 && only_caller);
}

namespace {

Result<void> check_database_contents(std::filesystem::path const& database)
{
    auto handle = TRY(open_file(database, SQLITE_OPEN_READONLY));
    DbConnection connection(handle.get());
    {
        // Runs first, so the later checks read pages already found sound. A good file answers with
        // the single row "ok"; otherwise each row describes a problem, and they are joined into
        // one message.
        auto statement = TRY(connection.prepare("PRAGMA integrity_check"));
        std::string problems;
        while (TRY(statement.step())) {
            auto line = TRY(statement.text(0));
            if (line == "ok")
                continue;
            if (!problems.empty())
                problems += "; ";
            problems += line;
        }
        if (!problems.empty())
            return api_message::RestoreDamagedDatabase(problems);
    }
    // Not wrapped in TRY: a version that cannot be read is reported as damage to the file.
    auto version = read_schema_version(connection);
    if (!version)
        return api_message::RestoreDamagedDatabase(version.error().detail());
    // Both ends are allowed: 2 is refused, 3 and current_schema_version pass, and anything newer
    // is refused.
    if (*version < oldest_restorable_schema || *version > current_schema_version)
        return api_message::RestoreUnknownSchema(*version);
    {
        // A body path such as "../x" would lead out of the folder it is joined to, so a single bad
        // row rejects the whole database.
        auto statement = TRY(connection.prepare("SELECT body_path FROM notes"));
        while (TRY(statement.step())) {
            auto blob = TRY(statement.blob(0));
            if (!is_bare_file_name(blob))
                return api_message::RestoreUnsafeBodyPath();
        }
    }
    {
        auto statement = TRY(connection.prepare("SELECT hash FROM attachments"));
        while (TRY(statement.step())) {
            auto blob = TRY(statement.blob(0));
            if (!is_lower_hex(blob))
                return api_message::RestoreBadAttachmentHash();
        }
    }
    return {};
}

} // namespace

// The checks sit in a helper so that its early returns all arrive here, where database errors are
// turned into one answer about the file; other refusals pass through unchanged.
Result<void> check_restored_database(std::filesystem::path const& database)
{
    auto checked = check_database_contents(database);
    // SQLite's own refusals here (not a database, a malformed page) are
    // faults of the uploaded file, not of this server.
    if (!checked && checked.error().kind() == ApiErrorKind::Db)
        return api_message::RestoreDamagedDatabase(checked.error().detail());
    return checked;
}

} // namespace velmora
