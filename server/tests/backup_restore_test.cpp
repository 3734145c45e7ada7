// Backup and restore end to end below HTTP: a clinic on disk is backed up,
// sealed, opened and restored onto an empty server; archives built by hand
// exercise every refusal of the restore, each leaving the live data as it was.

#include "backup/backup_file.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "backup/zip_archive.hpp"
#include "core/api_messages.hpp"
#include "core/os_file.hpp"
#include "blob/note_body.hpp"
#include "store/backup_store.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/content_fixture.hpp"
#include "velmora/test_support/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ContentFixture;
using test::must;
using test::TempDir;

constexpr std::string_view backup_password = "backup password";

// Every row of `table` as text, in rowid order.
std::vector<std::string> table_rows(DbConnection& db, std::string const& table)
{
    auto statement = must(db.prepare("SELECT * FROM " + table + " ORDER BY rowid"));
    std::vector<std::string> rows;
    while (must(statement.step())) {
        std::string row;
        for (int column = 0; column < statement.column_count(); ++column) {
            auto const* text = sqlite3_column_text(statement.raw(), column);
            row += (text ? std::string(reinterpret_cast<char const*>(text)) : "NULL") + "|";
        }
        rows.push_back(row);
    }
    return rows;
}

// The files directly in `folder`, name → content.
std::set<std::string> transient_entries(fs::path const& data_dir)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(data_dir)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".restore-") || name.starts_with(".backup-"))
            names.insert(name);
    }
    return names;
}

struct Entry {
    std::string name;
    std::string content;
};

// A ZIP holding `entries` as given (no checks on the names).
fs::path make_archive(TempDir const& dir, std::vector<Entry> const& entries)
{
    auto path = dir / "crafted.zip";
    fs::remove(path);
    auto archive = must(ZipWriter::create(path));
    for (auto const& entry : entries)
        must(archive.add_text(entry.name, entry.content, api_message::BackupZipEntry<std::string_view>));
    must(archive.finish());
    return path;
}

std::string const good_manifest = R"({"format_version":1,"source_server_version":"0.1.0","created_at":"2025-01-02T03:04:05+00:00",)"
                                  R"("user_count":1,"notebook_count":0,"note_count":0,"attachment_count":0})";

class BackupRestoreTest : public ::testing::Test {
protected:
    // The source clinic: two users with sessions, a docket, a deleted and a
    // live note with bodies, an attachment, and files the backup must leave out.
    void SetUp() override
    {
        admin = source.add_user({ .role = Role::Admin, .display_name = "Ada" });
        auto doctor = source.add_user({ .role = Role::Doctor });
        source.sign_in(admin);
        source.sign_in(doctor);
        auto notebook = source.add_notebook({ .owner_user_id = admin.id });
        auto note = source.add_note({ .notebook_id = notebook, .body = "# Visit\nBlood pressure fine." });
        source.add_note({ .notebook_id = notebook, .body = "deleted", .is_deleted = true });
        source.add_attachment({ .note_id = note, .bytes = std::string(70'000, 'x') + "scan" });
        fs::create_directories(source.data_dir() / "notes" / "sub");
        std::ofstream(source.data_dir() / "notes" / "sub" / "nested.md") << "not backed up";
        std::ofstream(source.data_dir() / "media" / ".backup-snapshot-stray") << "never";
        std::ofstream(source.data_dir() / "media" / ".BACKUP-SNAPSHOT-kept") << "kept";
        // Windows makes links only with a privilege the tests may lack
        // (and Wine not at all): there the folder simply holds none.
        std::error_code no_links;
        fs::create_symlink(source.data_dir() / "notes" / (note + ".md"), source.data_dir() / "media" / "link-to-file", no_links);
        fs::create_symlink(source.data_dir() / "nowhere", source.data_dir() / "media" / "dangling", no_links);

        target_admin = target.add_user({ .role = Role::Admin });
    }

    // Backs up the source and opens the sealed file again: the archive path.
    fs::path backup_archive()
    {
        auto made = must(create_backup(*source.state().db, source.data_dir(), backup_password));
        auto archive = work / "archive.zip";
        must(open_backup(made.file->path(), backup_password, archive));
        return archive;
    }

    Result<BackupManifest> restore(fs::path const& archive)
    {
        return restore_backup(*target.state().db, target.data_dir(), archive, target_admin.id);
    }

    // What a refused restore must leave: the target exactly as it was.
    void expect_target_untouched()
    {
        auto db = target.lock();
        EXPECT_EQ(table_rows(*db, "users").size(), 1u);
        EXPECT_TRUE(test::folder_files(target.data_dir() / "notes").empty());
        EXPECT_TRUE(transient_entries(target.data_dir()).empty());
    }

    ContentFixture source;
    ContentFixture target;
    TempDir work;
    AuthUser admin;
    AuthUser target_admin;
};

TEST_F(BackupRestoreTest, RoundTripOntoAnEmptyServerIsIdentical)
{
    auto archive = backup_archive();
    EXPECT_TRUE(transient_entries(source.data_dir()).empty());

    auto manifest = restore(archive);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_EQ(manifest->user_count, 2);
    EXPECT_EQ(manifest->notebook_count, 1);
    EXPECT_EQ(manifest->note_count, 2);
    EXPECT_EQ(manifest->attachment_count, 1);
    EXPECT_TRUE(transient_entries(target.data_dir()).empty());

    // The live database was reopened on the restored file: rows equal, sessions gone.
    {
        auto from = source.lock();
        auto to = target.lock();
        for (std::string table : { "users", "notebooks", "notes", "attachments", "notes_fts_data", "notes_fts_docsize", "audit_log" })
            EXPECT_EQ(table_rows(*to, table), table_rows(*from, table)) << table;
        EXPECT_EQ(test::query_integer(*to, "SELECT COUNT(*) FROM sessions"), 0);
        EXPECT_EQ(test::query_texts(*to, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
    }
    // Reads through the reader pool see the new file too.
    auto reading = [](DbConnection& db) { return test::query_integer(db, "SELECT COUNT(*) FROM users"); };
    EXPECT_EQ(target.state().db->run_read(reading), 2);

    auto notes = test::folder_files(target.data_dir() / "notes");
    auto source_notes = test::folder_files(source.data_dir() / "notes");
    EXPECT_EQ(notes, source_notes);
    auto media = test::folder_files(target.data_dir() / "media");
    // Exactly the blobs the database names: files no row names (stray work
    // files, links, anything else in the folder) stay behind.
    EXPECT_FALSE(media.contains(".backup-snapshot-stray"));
    EXPECT_FALSE(media.contains("dangling"));
    EXPECT_FALSE(media.contains(".BACKUP-SNAPSHOT-kept"));
    EXPECT_FALSE(media.contains("link-to-file"));
    EXPECT_EQ(media.size(), 1u);
    EXPECT_FALSE(fs::exists(target.data_dir() / "notes" / "sub"));
}

// The target's own note has the id and body file name of the source's
// (both fixtures number their notes alike) and other text. Read twice
// before the restore, its verdict, text and JSON text are remembered and
// its notes folder is held open; after the restore only the restored body
// may be served.
TEST_F(BackupRestoreTest, AReadAfterARestoreServesTheRestoredBody)
{
    auto notebook = target.add_notebook({ .owner_user_id = target_admin.id });
    auto id = target.add_note({ .notebook_id = notebook, .body = "Another clinic's text." });
    auto const body_file = target.data_dir() / "notes" / (id + ".md");
    auto const settled = [&] {
        os::FileInfo info {};
        auto const now = std::chrono::system_clock::now().time_since_epoch();
        return os::path_info(body_file, info) == 0 && now - std::chrono::nanoseconds(info.changed_ns) > std::chrono::seconds(2);
    };
    ASSERT_TRUE(test::wait_until(settled, std::chrono::seconds(10)));
    // As a note read reads it: the row's body file in the data folder's
    // notes (the fixture's rows keep no size or hash, so any whole text
    // there passes and only the folder decides).
    auto const read_body = [&]() -> std::string {
        auto json = blob::read_checked_note_body_json(target.data_dir(), id, id + ".md", {});
        auto text = blob::read_checked_note_body(target.data_dir(), id, id + ".md", {});
        if (!json || !text)
            return "<damaged>";
        EXPECT_EQ(**json, nlohmann::json(*text).dump());
        return *text;
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(read_body(), "Another clinic's text.");

    auto manifest = restore(backup_archive());
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(read_body(), "# Visit\nBlood pressure fine.");
}

TEST_F(BackupRestoreTest, ArchiveEntriesFollowTheFormat)
{
    auto archive = backup_archive();
    auto reader = must(ZipReader::open(archive));
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < reader.entry_count(); ++i)
        names.push_back(must(reader.name(i)));
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "manifest.json");
    EXPECT_EQ(names[1], "server.db");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (std::size_t i = 2; i < names.size(); ++i)
        EXPECT_TRUE(names[i].starts_with("notes/") || names[i].starts_with("media/")) << names[i];
    EXPECT_FALSE(std::count(names.begin(), names.end(), "notes/sub/nested.md"));

    std::string manifest;
    must(reader.read(0, [&](std::string_view chunk) -> Result<void> {
        manifest.append(chunk);
        return {};
    }));
    EXPECT_TRUE(manifest.starts_with("{\n  \"format_version\": 1,\n  \"source_server_version\": \"0.1.0\",\n  \"created_at\": \""));
    EXPECT_FALSE(manifest.ends_with("\n"));

    // Central directory records: deflate, DOS time 0 and date 0x0021, Unix 0644.
    auto bytes = test::read_file(archive);
    std::size_t records = 0;
    for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        auto u16 = [&](std::size_t offset) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + offset]) | static_cast<unsigned char>(bytes[at + offset + 1]) << 8); };
        EXPECT_EQ(u16(10), 8u);
        EXPECT_EQ(u16(12), 0u);
        EXPECT_EQ(u16(14), 0x0021u);
        EXPECT_EQ(u16(40), 0100644u); // the high half of the external attributes
        EXPECT_EQ(bytes[at + 5], 3);    // made by: Unix
        ++records;
    }
    EXPECT_EQ(records, names.size());
}

TEST_F(BackupRestoreTest, SnapshotCarriesNoSessionsAndRemovesItsFiles)
{
    auto made = must(create_backup(*source.state().db, source.data_dir(), backup_password));
    EXPECT_EQ(made.size, fs::file_size(made.file->path()));
    auto path = made.file->path();
    made.file.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(transient_entries(source.data_dir()).empty());
    // The source keeps its own sessions.
    auto db = source.lock();
    EXPECT_EQ(test::query_integer(*db, "SELECT COUNT(*) FROM sessions"), 2);

    // The snapshot path is a bound value: quotes in it need no escaping.
    auto quoted = work / "clinic's data" / "it''s.db";
    fs::create_directories(quoted.parent_path());
    auto counts = must(snapshot_database(*db, quoted));
    EXPECT_TRUE(fs::exists(quoted));
    EXPECT_EQ(counts.users, 2);
    EXPECT_EQ(counts.notes, 2);
}

TEST_F(BackupRestoreTest, RefusedArchivesLeaveTheServerAsItWas)
{
    auto snapshot = work / "good.db";
    {
        auto db = source.lock();
        must(snapshot_database(*db, snapshot));
    }
    auto db_bytes = test::read_file(snapshot);
    auto altered_db = [&](std::string const& sql) {
        auto path = work / "altered.db";
        // Removed first: MinGW's copy_file refuses to overwrite.
        fs::remove(path);
        fs::copy_file(snapshot, path);
        sqlite3* handle = nullptr;
        sqlite3_open(reinterpret_cast<char const*>(path.u8string().c_str()), &handle);
        must(DbConnection(handle).exec_batch("PRAGMA ignore_check_constraints = ON;" + sql));
        sqlite3_close(handle);
        return test::read_file(path);
    };
    std::string damaged = db_bytes;
    for (std::size_t i = 4096; i < damaged.size() && i < 3 * 4096; ++i)
        damaged[i] = static_cast<char>(0x5A);

    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string expected; // ending in ": " = the start of the text
    };
    Case const cases[] {
        { "no manifest", { { "server.db", db_bytes } }, "bad request: backup is missing manifest.json" },
        { "no database", { { "manifest.json", good_manifest } }, "bad request: backup is missing server.db" },
        { "neither", { { "notes/a.md", "x" } }, "bad request: backup is missing manifest.json" },
        { "manifest unparsable", { { "manifest.json", "{" }, { "server.db", db_bytes } }, "bad request: manifest.json malformed: " },
        { "manifest missing a count", { { "manifest.json", R"({"format_version":1,"source_server_version":"x","created_at":"c","user_count":1,"notebook_count":0,"note_count":0})" }, { "server.db", db_bytes } }, "bad request: manifest.json malformed: " },
        { "parent step", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "notes/../x", "x" } }, "bad request: backup entry contains unsafe path: notes/../x" },
        { "leading parent", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "../../etc/x", "x" } }, "bad request: backup entry contains unsafe path: ../../etc/x" },
        { "absolute", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "/etc/x", "x" } }, "bad request: backup entry contains unsafe path: /etc/x" },
        { "drive letter", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "C:x", "x" } }, "bad request: backup entry contains unsafe path: C:x" },
        { "two dots inside a name", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "notes/a..b.md", "x" } }, "bad request: backup entry contains unsafe path: notes/a..b.md" },
        { "backslash root", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "\\\\server\\x", "x" } }, "bad request: backup entry contains unsafe path: \\\\server\\x" },
        { "device name", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "notes/CON.md", "x" } }, "bad request: backup entry contains unsafe path: notes/CON.md" },
        // Unpacking it would fail in the file system: the archive's fault, so 400, not 500.
        { "file name too long", { { "manifest.json", good_manifest }, { "server.db", db_bytes }, { "notes/" + std::string(300, 'a'), "x" } },
            "bad request: backup entry contains unsafe path: notes/" + std::string(300, 'a') },
        { "database not SQLite", { { "manifest.json", good_manifest }, { "server.db", "not a database at all, just text" } }, "bad request: backup database failed its integrity check: " },
        { "database damaged", { { "manifest.json", good_manifest }, { "server.db", damaged } }, "bad request: backup database failed its integrity check: " },
        { "body path escapes", { { "manifest.json", good_manifest }, { "server.db", altered_db("UPDATE notes SET body_path = '../server.db';") } }, "bad request: backup database names a note body file outside the notes folder" },
        { "hash upper case", { { "manifest.json", good_manifest }, { "server.db", altered_db("UPDATE attachments SET hash = upper(hash);") } }, "bad request: backup database has an attachment hash that is not lower-case hex" },
        { "schema too old", { { "manifest.json", good_manifest }, { "server.db", altered_db("DELETE FROM schema_version WHERE version > 2;") } }, "bad request: backup database has unsupported schema version 2" },
        { "schema too new", { { "manifest.json", good_manifest }, { "server.db", altered_db("INSERT INTO schema_version VALUES (99);") } }, "bad request: backup database has unsupported schema version 99" },
    };
    for (auto const& c : cases) {
        auto result = restore(make_archive(work, c.entries));
        ASSERT_FALSE(result.has_value()) << c.name;
        auto got = result.error().message();
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.name;
        expect_target_untouched();
    }

    auto not_zip = work / "not.zip";
    std::ofstream(not_zip) << "plain text";
    auto result = restore(not_zip);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with("bad request: zip: ")) << result.error().message();
}

TEST_F(BackupRestoreTest, StrayEntriesAreUnpackedButOnlyTopLevelFilesInstalled)
{
    auto snapshot = work / "good.db";
    {
        auto db = source.lock();
        must(snapshot_database(*db, snapshot));
    }
    auto manifest = restore(make_archive(work,
        { { "manifest.json", R"({"format_version":7,"source_server_version":"later","created_at":"c","user_count":5,"notebook_count":0,"note_count":0,"attachment_count":0})" },
            { "server.db", test::read_file(snapshot) }, { "notes/", "" }, { "notes/a.md", "A" }, { "notes/sub/b.md", "B" }, { "elsewhere.txt", "?" } }));
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_EQ(manifest->source_server_version, "later");
    EXPECT_EQ(manifest->user_count, 5);
    EXPECT_EQ(test::folder_files(target.data_dir() / "notes"), (std::map<std::string, std::string> { { "a.md", "A" } }));
    EXPECT_TRUE(fs::is_directory(target.data_dir() / "media"));
    EXPECT_TRUE(test::folder_files(target.data_dir() / "media").empty());
    EXPECT_FALSE(fs::exists(target.data_dir() / "elsewhere.txt"));
    EXPECT_TRUE(transient_entries(target.data_dir()).empty());
}

TEST_F(BackupRestoreTest, OnlyAServerWithNoUserButTheCallerIsEmpty)
{
    auto archive = backup_archive();
    // Another account exists: refused before the archive is opened.
    target.add_user({ .role = Role::Nurse });
    auto refused = restore(archive);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "conflict: refusing to restore over a non-empty server (delete /data-dir first)");
    auto db = target.lock();
    EXPECT_EQ(test::query_integer(*db, "SELECT COUNT(*) FROM users"), 2);

    struct Case {
        std::vector<std::string> users;
        std::string caller;
        bool empty;
    };
    Case const cases[] { { {}, "anyone", true }, { { "me" }, "me", true }, { { "other" }, "me", false }, { { "me", "other" }, "me", false } };
    for (auto const& c : cases) {
        auto fresh = must(Database::open_in_memory());
        auto guard = fresh->lock();
        for (auto const& id : c.users)
            must(guard->execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?1, 'n', 'admin', 'h')", id));
        EXPECT_EQ(must(server_is_empty_for(*guard, c.caller)), c.empty) << c.users.size() << " " << c.caller;
    }
}

} // namespace
} // namespace velmora
