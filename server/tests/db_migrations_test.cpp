// server.db's schema: a fresh file, upgrades from the files older servers left,
// atomic migrations, refusals of damaged files, and the constraints and
// ON DELETE actions that the rest of the server relies on.

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "db/migration_scripts.hpp"
#include "db/migrations.hpp"
#include "store/records.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::error_of;
using test::must;
using test::query_integer;
using test::query_texts;
using test::RawConnection;
using Texts = std::vector<std::string>;

// ---- world builders ----

void add_user(DbConnection& db, std::string const& id, std::string const& role = "doctor")
{
    // The address is derived from the id, so users with different ids never clash on the unique
    // email. active and created_at are left to their defaults, and the columns named here exist
    // from version 1 on, so the helper also fills old files.
    must(db.execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?2, ?3, ?4, 'hash')",
        id, id + "@clinic.test", id, role));
}

// Without an owner the column is stored as NULL. The returned id is what notes and grants refer
// to.
std::int64_t add_notebook(DbConnection& db, std::string const& name, std::optional<std::string> const& owner = {})
{
    must(db.execute("INSERT INTO notebooks (name, owner_user_id) VALUES (?1, ?2)", name, owner));
    // The rowid has to be read before anything else is inserted on this connection, since the next
    // INSERT would replace it.
    return db.last_insert_rowid();
}

// Only columns that the version 8 and 9 files already have are named, so the same helper serves
// the upgrade tests and the current schema. It leaves updated_by_user_id and preview unset, and
// those tests check what the migrations put there.
void add_note(DbConnection& db, std::string const& id, std::int64_t notebook_id, std::optional<std::string> const& author = {})
{
    must(db.execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id) "
                    "VALUES (?1, ?2, ?3, ?4, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', ?5)",
        id, notebook_id, "Title " + id, id + ".md", author));
}

// An empty to is stored as NULL and means a message to everyone. kind is not named because version
// 1 and 2 files lack that column; the upgrade tests check the value it gets later.
void add_chat(DbConnection& db, std::string const& id, std::string const& from, std::optional<std::string> const& to)
{
    must(db.execute("INSERT INTO chat_messages (id, from_user_id, to_user_id, body) VALUES (?1, ?2, ?3, 'hello')", id, from, to));
}

// Leaves out SQLite's own tables and the shadow tables that FTS5 keeps beside notes_fts. In LIKE
// an underscore matches any character, hence the ESCAPE. notes_fts itself stays in the list
// because the pattern asks for a further underscore after it.
Texts user_tables(DbConnection& db)
{
    return query_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' "
                           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'notes\\_fts\\_%' ESCAPE '\\' "
                           "ORDER BY name");
}

// cid is the position of a column in its table, so the names come back in declared order.
Texts column_names(DbConnection& db, std::string const& table)
{
    // table comes from the test's own list, never from input.
    return query_texts(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Every table, index and its SQL text, to compare a file before and after.
Texts schema_snapshot(DbConnection& db)
{
    // The planner's statistics (sqlite_stat1, written at every start) are not schema.
    return query_texts(db, "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master "
                           "WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\' ORDER BY type, name");
}

// Every test gets its own folder and so its own server.db. No database is opened until a test asks
// for it, which lets the upgrade tests build an old file at db_path first.
class MigrationsTest : public ::testing::Test {
protected:
    // Opening through Database is what runs the pending migrations. On an absent file this builds
    // the whole schema; on a file prepared with RawConnection it is the upgrade under test.
    std::shared_ptr<Database> open_database() { return must(Database::open(db_path)); }

    test::TempDir dir;
    // Has to stay below dir: members are initialised in the order they are declared, and this one
    // calls dir.path().
    std::filesystem::path db_path = database_path(dir.path());
};

// ---- fresh file ----

TEST_F(MigrationsTest, FreshFileGetsEverySchemaItemAndConnectionOption)
{
    auto database = open_database();
    auto db = database->lock();

    EXPECT_EQ(user_tables(*db),
        (Texts { "attachments", "audit_log", "audit_log_counts", "chat_messages", "create_keys", "enex_import_dockets", "enex_import_notes",
            "enex_imports", "intakes", "kv_settings", "note_acl", "note_links", "note_tags", "notebook_acl", "notebook_note_counts", "notebooks",
            "notes", "notes_fts", "reminders", "schema_version", "sessions", "tags", "users" }));
    // The idx_ prefix selects the indexes that the schema names itself. Those SQLite makes for
    // UNIQUE and PRIMARY KEY are called sqlite_autoindex_ and do not match.
    EXPECT_EQ(query_texts(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx\\_%' ESCAPE '\\' ORDER BY name"),
        (Texts { "idx_attachments_note", "idx_audit_action_ts", "idx_audit_actor_ts", "idx_audit_counts_action",
            "idx_audit_counts_actor", "idx_audit_ts_id", "idx_chat_kind_sent", "idx_chat_pair", "idx_chat_to_kind", "idx_chat_to_sent",
            "idx_intakes_status", "idx_note_acl_user", "idx_notebooks_name_nocase", "idx_notebooks_owner", "idx_notebooks_patient_key",
            "idx_notes_is_template", "idx_notes_notebook_deleted", "idx_notes_updated", "idx_sessions_expires" }));
    // Each migration adds its own row and no row is overwritten, so a fresh file lists every step
    // from 1 to 10. A new migration means extending this list here and in the upgrade tests.
    EXPECT_EQ(query_texts(*db, "SELECT version FROM schema_version ORDER BY version"), (Texts { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }));
    EXPECT_EQ(query_texts(*db, "PRAGMA journal_mode"), Texts { "wal" });
    // SQLite sets this per connection and leaves it off by default. Without it the ON DELETE
    // actions tested further down would do nothing.
    EXPECT_EQ(query_integer(*db, "PRAGMA foreign_keys"), 1);
    // FULL on the writer: an acknowledged commit is in the flushed WAL.
    EXPECT_EQ(query_integer(*db, "PRAGMA synchronous"), 2);
    EXPECT_EQ(must(read_schema_version(*db)), current_schema_version);
    // notes keeps its implicit rowid, the key of its notes_fts row.
    EXPECT_TRUE(db->prepare("SELECT rowid FROM notes").has_value());
}

// ALTER TABLE ADD COLUMN can only append. Columns that came with later migrations, such as preview
// in notes or kind and the shared_target ones in chat_messages, therefore stand at the end of
// their table, and fresh files have the same order as upgraded ones.
TEST_F(MigrationsTest, ColumnsAreInTheirDeclaredOrder)
{
    struct Case {
        char const* table;
        Texts columns;
    };
    Case const cases[] = {
        { "users", { "id", "email", "display_name", "role", "password_hash", "active", "created_at", "last_login_at" } },
        { "sessions", { "token", "user_id", "created_at", "expires_at", "user_agent", "ip" } },
        { "notebooks", { "id", "name", "owner_user_id", "patient_canonical_key", "master_note_id", "is_shared", "created_at" } },
        { "notes", { "id", "notebook_id", "title", "body_path", "created_at", "updated_at", "created_by_user_id", "is_template",
                       "is_shared", "is_deleted", "source_template_id", "evernote_guid", "body_size", "body_sha256", "updated_by_user_id", "preview" } },
        { "notebook_acl", { "notebook_id", "user_id", "permission", "granted_at" } },
        { "note_acl", { "note_id", "user_id", "permission", "granted_at", "granted_by_user_id" } },
        { "tags", { "id", "name" } },
        { "note_tags", { "note_id", "tag_id" } },
        { "attachments", { "id", "note_id", "hash", "mime_type", "filename", "size_bytes", "rel_path" } },
        { "note_links", { "from_note_id", "to_note_id", "created_at" } },
        { "reminders", { "id", "note_id", "remind_at", "label", "dismissed" } },
        { "notes_fts", { "title", "body" } },
        { "audit_log", { "id", "ts", "actor_user_id", "action", "note_id", "notebook_id", "details", "ip" } },
        { "intakes", { "id", "status", "submitted_at", "submitted_by_user_id", "data_json", "applied_at", "applied_by_user_id",
                         "applied_to_notebook_id", "applied_to_master_id", "clinician_notes" } },
        { "chat_messages", { "id", "from_user_id", "to_user_id", "body", "sent_at", "delivered_at", "read_at", "kind",
                               "shared_target_kind", "shared_target_id", "shared_target_name" } },
        { "kv_settings", { "key", "value" } },
        { "schema_version", { "version" } },
    };
    auto database = open_database();
    auto db = database->lock();
    // EXPECT and not ASSERT, so one run reports every table that differs.
    for (auto const& c : cases)
        EXPECT_EQ(column_names(*db, c.table), c.columns) << c.table;
}

TEST_F(MigrationsTest, DefaultsFillOmittedColumns)
{
    auto database = open_database();
    auto db = database->lock();
    add_user(*db, "u1");
    auto notebook = add_notebook(*db, "Docket");
    add_note(*db, "n1", notebook);
    add_chat(*db, "m1", "u1", std::nullopt);
    must(db->execute("INSERT INTO intakes (id, submitted_at, data_json) VALUES ('i1', 'now', '{}')"));

    EXPECT_EQ(query_integer(*db, "SELECT active FROM users"), 1);
    // The pattern asks for a date, one space and a time, as in "2024-01-01 00:00:00". A value with
    // a T between them, like the one add_note writes, would not match.
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM users WHERE created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"), 1);
    // The three flags are joined into one text, so "000" proves that each of them is 0; a NULL
    // among them would make the whole text NULL.
    EXPECT_EQ(query_texts(*db, "SELECT is_template || is_shared || is_deleted FROM notes"), Texts { "000" });
    EXPECT_EQ(query_integer(*db, "SELECT is_shared FROM notebooks"), 0);
    EXPECT_EQ(query_texts(*db, "SELECT kind FROM chat_messages"), Texts { "text" });
    EXPECT_EQ(query_texts(*db, "SELECT status FROM intakes"), Texts { "pending" });
}

TEST_F(MigrationsTest, FullTextTableStemsAndFoldsDiacritics)
{
    auto database = open_database();
    auto db = database->lock();
    // The text covers three properties: "running" must be found by its stem "run", "Café" without
    // its accent or capital, and "Visit" by a search limited to the title column. Rowid 7 shows
    // that the row keeps the key it was given.
    must(db->execute("INSERT INTO notes_fts (rowid, title, body) VALUES (7, 'Visit', 'Patient was running a fever at the Café')"));

    for (char const* query : { "run", "cafe", "title:visit" })
        EXPECT_EQ(query_texts(*db, std::string("SELECT rowid FROM notes_fts WHERE notes_fts MATCH '") + query + "'"), Texts { "7" }) << query;
}

// ---- upgrades ----

TEST_F(MigrationsTest, UpgradeFromVersion1KeepsEveryGrantWithItsTime)
{
    {
        // RawConnection does not migrate the file, so the test can stop at a chosen version. The
        // block closes it before Database opens the same file.
        RawConnection raw(db_path);
        must(apply_migrations_up_to(*raw, 1));
        add_user(*raw, "owner");
        add_user(*raw, "reader");
        add_user(*raw, "writer");
        auto first = add_notebook(*raw, "First", "owner");
        auto second = add_notebook(*raw, "Second", "owner");
        // The times are written out because granted_at has a default: if the copy dropped the
        // column, the rows would still get a time, only a wrong one. The three grants also cover
        // the permissions read, write and admin.
        must(raw->execute("INSERT INTO notebook_acl (notebook_id, user_id, permission, granted_at) VALUES "
                          "(?1, 'reader', 'read', '2023-01-02 03:04:05'), (?1, 'writer', 'write', '2023-02-03 04:05:06'), "
                          "(?2, 'reader', 'admin', '2023-03-04 05:06:07')",
            first, second));
        add_chat(*raw, "m1", "owner", "reader");
        // Shows that 'limited' is refused before the upgrade. Otherwise its acceptance further
        // down would say nothing about the migration.
        EXPECT_FALSE(raw->execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (?1, 'owner', 'limited')", second))
            << "version 1 must not admit 'limited'";
    }

    auto database = open_database();
    auto db = database->lock();
    EXPECT_EQ(query_texts(*db, "SELECT version FROM schema_version ORDER BY version"), (Texts { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }));
    // ORDER BY 1 sorts by the first result column, here the joined text, so the expected list is
    // in plain alphabetical order.
    EXPECT_EQ(query_texts(*db, "SELECT n.name || '/' || a.user_id || '/' || a.permission || '/' || a.granted_at "
                               "FROM notebook_acl a JOIN notebooks n ON n.id = a.notebook_id ORDER BY 1"),
        (Texts { "First/reader/read/2023-01-02 03:04:05", "First/writer/write/2023-02-03 04:05:06",
            "Second/reader/admin/2023-03-04 05:06:07" }));
    // The writer has a grant on First only, so this row cannot clash with a copied one, and
    // success depends on the new CHECK alone.
    EXPECT_EQ(error_of(db->execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) "
                                   "SELECT id, 'writer', 'limited' FROM notebooks WHERE name = 'Second'")),
        "(success)");
    // The same number of tables as in the list for a fresh file: the upgrade neither misses a
    // table nor leaves one over.
    EXPECT_EQ(user_tables(*db).size(), 23u);
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('note_acl', 'idx_note_acl_user')"), 2);
    // Migration 2 builds the new grant table under this name. It must not remain beside
    // notebook_acl.
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'notebook_acl_v2'"), 0);
    EXPECT_EQ(query_texts(*db, "SELECT kind FROM chat_messages"), Texts { "text" });
}

TEST_F(MigrationsTest, UpgradeFromVersion2GivesOldChatRowsKindText)
{
    {
        RawConnection raw(db_path);
        must(apply_migrations_up_to(*raw, 2));
        add_user(*raw, "a");
        add_user(*raw, "b");
        add_chat(*raw, "direct", "a", "b");
        add_chat(*raw, "to-all", "b", std::nullopt);
        // Seven columns before the upgrade. Migration 3 adds kind and the three shared_target
        // columns, which makes the eleven listed for the current schema.
        EXPECT_EQ(query_integer(*raw, "SELECT COUNT(*) FROM pragma_table_info('chat_messages')"), 7);
    }

    auto database = open_database();
    auto db = database->lock();
    EXPECT_EQ(query_texts(*db, "SELECT version FROM schema_version ORDER BY version"), (Texts { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }));
    // COALESCE gives the first value that is not NULL, so the word 'null' appears only if all
    // three shared_target columns are empty.
    EXPECT_EQ(query_texts(*db, "SELECT id || ':' || kind || ':' || COALESCE(shared_target_kind, shared_target_id, shared_target_name, 'null') "
                               "FROM chat_messages ORDER BY id"),
        (Texts { "direct:text:null", "to-all:text:null" }));
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_chat_to_kind'"), 1);
}

// A file from migrations 1–3 with dockets and notes in it: migration 4
// swaps the docket index for the docket + deleted-flag one, keeps every row,
// and start-up leaves planner statistics behind.
TEST_F(MigrationsTest, UpgradeFromVersion3SwapsTheNotebookIndexAndKeepsTheRows)
{
    {
        RawConnection raw(db_path);
        must(apply_migrations_up_to(*raw, 3));
        add_user(*raw, "owner");
        for (int notebook = 1; notebook <= 3; ++notebook) {
            must(raw->execute("INSERT INTO notebooks (name, owner_user_id) VALUES (?1, 'owner')", "Docket " + std::to_string(notebook)));
            // Kept in a variable because the note INSERTs below change the connection's last
            // rowid.
            auto id = raw->last_insert_rowid();
            // note % 2 marks notes 1 and 3 as deleted, so each docket has 2 live notes out of 4.
            // That is the "1:2/4" expected after the upgrade.
            for (int note = 0; note < 4; ++note)
                must(raw->execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, is_deleted) "
                                  "VALUES (?1, ?2, 'n', 'b.md', '2024-01-01 00:00:00', '2024-01-01 00:00:00', ?3)",
                    "n-" + std::to_string(id) + "-" + std::to_string(note), id, note % 2));
        }
        // The old index has to be there first, or its absence after the upgrade would prove
        // nothing.
        EXPECT_EQ(query_integer(*raw, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_notes_notebook'"), 1);
    }

    auto database = open_database();
    auto db = database->lock();
    EXPECT_EQ(query_texts(*db, "SELECT version FROM schema_version ORDER BY version"), (Texts { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }));
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_notes_notebook'"), 0);
    // Compares the stored SQL, because the column order matters: with notebook_id first, the index
    // serves lookups by docket alone as well as by docket and flag.
    EXPECT_EQ(query_texts(*db, "SELECT sql FROM sqlite_master WHERE name = 'idx_notes_notebook_deleted'"),
        Texts { "CREATE INDEX idx_notes_notebook_deleted ON notes(notebook_id, is_deleted)" });
    // A comparison yields 1 or 0 in SQLite, so the SUM counts the live notes and COUNT(*) counts
    // them all.
    EXPECT_EQ(query_texts(*db, "SELECT notebook_id || ':' || SUM(is_deleted = 0) || '/' || COUNT(*) FROM notes GROUP BY notebook_id ORDER BY notebook_id"),
        (Texts { "1:2/4", "2:2/4", "3:2/4" }));
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), 1);
}

// A file from before the last changer was kept: its notes keep every
// column, and who made their current version is not known (NULL).
TEST_F(MigrationsTest, UpgradeFromVersion8LeavesTheLastChangerUnknown)
{
    {
        RawConnection raw(db_path);
        must(apply_migrations_up_to(*raw, 8));
        add_user(*raw, "owner");
        auto docket = add_notebook(*raw, "Docket", "owner");
        // The author is set, so the test can tell a last changer that stays NULL from one wrongly
        // copied from created_by_user_id.
        add_note(*raw, "old-note", docket, "owner");
    }
    auto database = open_database();
    auto db = database->lock();
    EXPECT_EQ(query_texts(*db, "SELECT id || ':' || created_by_user_id || ':' || COALESCE(updated_by_user_id, 'NULL') FROM notes"),
        Texts { "old-note:owner:NULL" });
}

// A file whose full-text index kept a copy of every body: the index is
// rebuilt without it, each note still found by its words, and the list's
// preview is taken from the old copy (characters, never half of one).
TEST_F(MigrationsTest, UpgradeFromVersion9KeepsTheWordsAndThePreviewsButNotTheBodies)
{
    // The preview holds 300 characters. Here they are 298 times 'a' plus é and è, which take two
    // bytes each, so 298 + 4 = 302 bytes and the z is already outside. A cut at 300 bytes would
    // lose the è. The last words lie beyond the preview on purpose.
    std::string const long_body = std::string(298, 'a') + "éèz tail words";
    {
        RawConnection raw(db_path);
        must(apply_migrations_up_to(*raw, 9));
        auto docket = add_notebook(*raw, "Docket");
        add_note(*raw, "short", docket);
        add_note(*raw, "long", docket);
        // This note never gets an index row. The migration has no text to take a preview from, so
        // it must be left with an empty one and must not drop out of notes.
        add_note(*raw, "unindexed", docket);
        // The rowid is copied from notes because it is the only link between a note and its index
        // row.
        must(raw->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, title, 'Fever since Monday' FROM notes WHERE id = 'short'"));
        must(raw->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, title, ?1 FROM notes WHERE id = 'long'", long_body));
    }
    auto database = open_database();
    auto db = database->lock();
    EXPECT_EQ(query_texts(*db, "SELECT id || ':' || preview FROM notes ORDER BY id"),
        (Texts { "long:" + long_body.substr(0, 302), "short:Fever since Monday", "unindexed:" }));
    // Goes back to notes by rowid, so a hit counts only if the rebuilt index row still belongs to
    // the right note.
    auto found = [&](std::string const& words) {
        return query_texts(*db, "SELECT n.id FROM notes_fts JOIN notes n ON n.rowid = notes_fts.rowid WHERE notes_fts MATCH '" + words
                + "' ORDER BY n.id");
    };
    EXPECT_EQ(found("fever"), Texts { "short" });
    // Both words come after the 300th character of the long body. Finding them shows that the
    // index was rebuilt from the full old text and not from the preview.
    EXPECT_EQ(found("tail AND words"), Texts { "long" });
    // add_note starts every title with "Title", yet "unindexed" is not found, since it had no
    // index row to carry over.
    EXPECT_EQ(found("title"), (Texts { "long", "short" }));
    // An index without stored content gives NULL for its columns. A value here would mean that a
    // copy of the text is still in the file.
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM notes_fts WHERE body IS NOT NULL OR title IS NOT NULL"), 0);
    // An FTS5 command in the form of an INSERT: it fails if the index structure is damaged, and
    // must turns that into a test failure.
    must(db->execute("INSERT INTO notes_fts (notes_fts) VALUES ('integrity-check')"));
    // A row is replaced by its rowid alone, as the store does.
    must(db->execute("DELETE FROM notes_fts WHERE rowid = (SELECT rowid FROM notes WHERE id = 'short')"));
    EXPECT_EQ(found("fever"), Texts {});
}

TEST_F(MigrationsTest, FileAtOrAboveCurrentVersionIsLeftAlone)
{
    int const current = current_schema_version;
    // The second round stands for a file written by a newer server: with current at 10, it records
    // version 11.
    for (int recorded : { current, current + 1 }) {
        SCOPED_TRACE(recorded);
        // The rounds need separate files, so the fixture's single db_path is not used.
        test::TempDir case_dir;
        auto path = database_path(case_dir.path());
        Texts before;
        {
            RawConnection raw(path);
            must(apply_migrations_up_to(*raw, current));
            if (recorded > current)
                must(raw->execute("INSERT INTO schema_version (version) VALUES (?1)", recorded));
            // Taken after the extra version row, just before the normal opening, so any difference
            // found later comes from Database::open.
            before = schema_snapshot(*raw);
        }
        auto database = must(Database::open(path));
        auto db = database->lock();
        // A server must not run its own migrations over a newer schema, nor rebuild anything in
        // one that is up to date.
        EXPECT_EQ(schema_snapshot(*db), before);
        EXPECT_EQ(must(read_schema_version(*db)), recorded);
        // One row per version, so 10 rows for the current file and 11 for the newer one: opening
        // has recorded nothing.
        EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM schema_version"), recorded > current ? current + 1 : current);
    }
}

// ---- failures ----

TEST_F(MigrationsTest, MigrationFailingHalfwayLeavesTheFileAsBefore)
{
    struct Case {
        char const* name;
        int built_version;
        // Makes a later statement of the next migration fail after earlier ones succeeded.
        char const* sabotage;
        char const* error;
        // Counts what the failed migration's earlier statements would have left behind.
        char const* leftovers;
    };
    // The first case stores a grant for docket 999, which does not exist; the raw connection
    // accepts it, but copying it into the new table breaks the foreign key. The second adds
    // shared_target_id in advance, so migration 3 has already added kind and shared_target_kind
    // when it meets the duplicate.
    Case const cases[] = {
        { "migration 2 fails on copying an orphaned grant", 1,
            "INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (999, 'nobody', 'read')",
            "database error: FOREIGN KEY constraint failed",
            "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('notebook_acl_v2', 'note_acl')" },
        { "migration 3 fails on its third column", 2,
            "ALTER TABLE chat_messages ADD COLUMN shared_target_id TEXT",
            "database error: duplicate column name: shared_target_id",
            "SELECT COUNT(*) FROM pragma_table_info('chat_messages') WHERE name IN ('kind', 'shared_target_kind')" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir case_dir;
        auto path = database_path(case_dir.path());
        Texts before;
        {
            RawConnection raw(path);
            must(apply_migrations_up_to(*raw, c.built_version));
            must(raw->execute(c.sabotage));
            // Taken after the damage, so the later comparison includes it: the file must return to
            // exactly this state and not to a clean version 1 or 2.
            before = schema_snapshot(*raw);
        }

        auto opened = Database::open(path);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), ApiErrorKind::Db);
        EXPECT_EQ(opened.error().message(), c.error);

        // The file is inspected without Database, because opening it that way would only run the
        // failing migration again.
        RawConnection raw(path);
        // The version row and the schema change belong to one transaction. If the version moved on
        // without the schema, the next start would skip the migration for good.
        EXPECT_EQ(must(read_schema_version(*raw)), c.built_version);
        EXPECT_EQ(query_integer(*raw, c.leftovers), 0);
        EXPECT_EQ(schema_snapshot(*raw), before);
    }
}

TEST_F(MigrationsTest, FileThatIsNotADatabaseFailsToOpenAndStaysUntouched)
{
    // SQLite's file header is 100 bytes long, so 4096 bytes are refused for their content and not
    // for being too short.
    std::string const garbage(4096, 'x');
    dir.write_file("server.db", garbage);

    auto opened = Database::open(db_path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ApiErrorKind::Db);
    EXPECT_EQ(opened.error().message(), "database error: file is not a database");

    // Read in binary mode to the end, so a changed byte, a shorter file or an added page would
    // each show up.
    std::ifstream in(db_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(MigrationsTest, UnreadableVersionIsAnErrorNotVersionZero)
{
    {
        RawConnection raw(db_path);
        // The table exists but has no version column. Taking this failure for "no version yet"
        // would start migration 1 on a file that already holds something.
        must(raw->execute("CREATE TABLE schema_version (number INTEGER)"));
    }
    auto opened = Database::open(db_path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "database error: no such column: version");

    RawConnection raw(db_path);
    EXPECT_EQ(user_tables(*raw), Texts { "schema_version" }) << "migration 1 must not run over an unreadable version";
}

// ---- constraints ----

TEST_F(MigrationsTest, CheckConstraintsAdmitOnlyTheListedValues)
{
    struct Case {
        char const* sql;
        bool accepted;
    };
    // The comparison in a CHECK is case-sensitive, so 'Admin' and 'READ' are refused. The two
    // grant tables differ: dockets admit 'limited' while single notes admit neither 'limited' nor
    // 'admin'.
    Case const cases[] = {
        { "INSERT INTO users (id, email, display_name, role, password_hash) VALUES ('x', 'x@t', 'X', 'admin', 'h')", true },
        { "INSERT INTO users (id, email, display_name, role, password_hash) VALUES ('x', 'x@t', 'X', 'intake', 'h')", true },
        { "INSERT INTO users (id, email, display_name, role, password_hash) VALUES ('x', 'x@t', 'X', 'superuser', 'h')", false },
        { "INSERT INTO users (id, email, display_name, role, password_hash) VALUES ('x', 'x@t', 'X', 'Admin', 'h')", false },
        { "INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (1, 'reader', 'limited')", true },
        { "INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (1, 'reader', 'owner')", false },
        { "INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (1, 'reader', 'READ')", false },
        { "INSERT INTO note_acl (note_id, user_id, permission) VALUES ('n1', 'reader', 'write')", true },
        { "INSERT INTO note_acl (note_id, user_id, permission) VALUES ('n1', 'reader', 'admin')", false },
        { "INSERT INTO note_acl (note_id, user_id, permission) VALUES ('n1', 'reader', 'limited')", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.sql);
        // A new database for each case, because several of them insert the same key and would
        // otherwise fail on uniqueness instead of the CHECK.
        auto database = must(Database::open_in_memory());
        auto db = database->lock();
        add_user(*db, "reader");
        // The first docket of a fresh database gets id 1, the number the notebook_acl cases use
        // literally. The user and the note exist so that no foreign key can be the reason for a
        // refusal.
        add_note(*db, "n1", add_notebook(*db, "Docket"));

        auto result = db->execute(c.sql);
        if (c.accepted)
            EXPECT_TRUE(result.has_value()) << error_of(result);
        else
            EXPECT_NE(error_of(result).find("CHECK constraint failed"), std::string::npos) << error_of(result);
    }
}

// Tags and email addresses ignore case, so a second spelling is a duplicate. Docket names do not:
// two that differ only in case may both exist, so the idx_notebooks_name_nocase index serves
// sorting and lookups and must not be made unique.
TEST_F(MigrationsTest, NameUniquenessFollowsEachColumnsCollation)
{
    struct Case {
        char const* insert; // ?1 is the name
        char const* first;
        char const* second;
        bool both_allowed;
    };
    Case const cases[] = {
        { "INSERT INTO tags (name) VALUES (?1)", "Urgent", "urgent", false },
        { "INSERT INTO notebooks (name) VALUES (?1)", "Smith, Anna", "SMITH, ANNA", true },
        { "INSERT INTO notebooks (name) VALUES (?1)", "Smith, Anna", "Smith, Anna", false },
        { "INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?1, 'U', 'nurse', 'h')",
            "Ann@Clinic.test", "ann@clinic.TEST", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.insert) + " / " + c.second);
        auto database = must(Database::open_in_memory());
        auto db = database->lock();
        // The first row must go in, so a refusal of the second can only come from the two
        // together.
        must(db->execute(c.insert, c.first));
        auto second = db->execute(c.insert, c.second);
        if (c.both_allowed)
            EXPECT_TRUE(second.has_value()) << error_of(second);
        else
            EXPECT_NE(error_of(second).find("UNIQUE constraint failed"), std::string::npos) << error_of(second);
    }
}

// ---- ON DELETE actions ----

TEST_F(MigrationsTest, DeletingAUserRemovesTheirOwnRowsAndNullsOtherReferences)
{
    auto database = open_database();
    auto db = database->lock();
    add_user(*db, "gone");
    add_user(*db, "stays");
    // The deleted user owns this docket and wrote the note in it. Both must outlive the user with
    // the reference set to NULL, since patient notes do not belong to an account.
    auto owned = add_notebook(*db, "Owned", "gone");
    auto other = add_notebook(*db, "Other", "stays");
    add_note(*db, "written", owned, "gone");
    add_note(*db, "other-note", other, "stays");
    must(db->execute("INSERT INTO sessions (token, user_id, expires_at) VALUES ('t-gone', 'gone', 'x'), ('t-stays', 'stays', 'x')"));
    // The grants are crossed: ?1 gives the leaving user access to Other, and ?2 gives the
    // remaining user access to Owned. The first must go and the second must stay, though its
    // docket loses its owner.
    must(db->execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (?1, 'gone', 'write'), (?2, 'stays', 'read')", other, owned));
    // The leaving user appears once as the receiver of a grant and once as its giver. Only the
    // received grant is removed; the given one stays valid with granted_by_user_id set to NULL.
    must(db->execute("INSERT INTO note_acl (note_id, user_id, permission, granted_by_user_id) VALUES "
                     "('other-note', 'gone', 'read', 'stays'), ('written', 'stays', 'write', 'gone')"));
    // The four messages cover each role: sender, receiver and sender to everyone go with the user,
    // while the message that does not involve them is kept.
    add_chat(*db, "sent", "gone", "stays");
    add_chat(*db, "received", "stays", "gone");
    add_chat(*db, "sent-to-all", "gone", std::nullopt);
    add_chat(*db, "kept", "stays", std::nullopt);
    // Has no WHERE, so the note in the other docket is affected too, and both must end with an
    // unknown last changer.
    must(db->execute("UPDATE notes SET updated_by_user_id = 'gone'"));
    must(db->execute("INSERT INTO audit_log (actor_user_id, action) VALUES ('gone', 'note.update')"));
    must(db->execute("INSERT INTO intakes (id, submitted_at, submitted_by_user_id, data_json, applied_by_user_id) "
                     "VALUES ('i1', 'now', 'gone', '{}', 'gone')"));

    must(db->execute("DELETE FROM users WHERE id = 'gone'"));

    EXPECT_EQ(query_texts(*db, "SELECT token FROM sessions"), Texts { "t-stays" });
    EXPECT_EQ(query_texts(*db, "SELECT user_id FROM notebook_acl"), Texts { "stays" });
    EXPECT_EQ(query_texts(*db, "SELECT user_id || ' by ' || COALESCE(granted_by_user_id, 'NULL') FROM note_acl"), Texts { "stays by NULL" });
    EXPECT_EQ(query_texts(*db, "SELECT id FROM chat_messages"), Texts { "kept" });
    EXPECT_EQ(query_texts(*db, "SELECT name || ':' || COALESCE(owner_user_id, 'NULL') FROM notebooks ORDER BY name"),
        (Texts { "Other:stays", "Owned:NULL" }));
    EXPECT_EQ(query_texts(*db, "SELECT id || ':' || COALESCE(created_by_user_id, 'NULL') FROM notes ORDER BY id"),
        (Texts { "other-note:stays", "written:NULL" }));
    EXPECT_EQ(query_texts(*db, "SELECT COALESCE(updated_by_user_id, 'NULL') FROM notes"), (Texts { "NULL", "NULL" }));
    EXPECT_EQ(query_texts(*db, "SELECT actor_user_id FROM audit_log"), Texts { "NULL" });
    // COALESCE reaches 'NULL' only if both references are empty, so one query checks the two
    // columns.
    EXPECT_EQ(query_texts(*db, "SELECT COALESCE(submitted_by_user_id, applied_by_user_id, 'NULL') FROM intakes"), Texts { "NULL" });
}

// ---- stored docket note counts ----

// Each docket's count as the docket records read it, beside a fresh count of
// its live notes, as "id:stored/fresh".
Texts notebook_counts(DbConnection& db)
{
    // Uses the store's own SELECT, so the test covers the count that the server really reads and
    // not a query written for the test. Column 8 below is the count's position in that SELECT and
    // has to follow if its columns change.
    auto statement = must(db.prepare(std::string(store::notebook_select) + " ORDER BY nb.id"));
    Texts counts;
    while (must(statement.step())) {
        auto id = must(statement.integer(0));
        // Counts straight from notes, with no use of the stored number. Templates are included;
        // only is_deleted leaves a note out.
        auto fresh = query_integer(db, "SELECT COUNT(*) FROM notes WHERE is_deleted = 0 AND notebook_id = " + std::to_string(id));
        counts.push_back(std::to_string(id) + ":" + std::to_string(must(statement.integer(8))) + "/" + std::to_string(fresh));
    }
    return counts;
}

// The same list with every stored count replaced by the fresh one.
Texts as_if_agreeing(Texts const& counts)
{
    // Example: "1:2/3" becomes "1:3/3". Comparing the original list with this one fails exactly
    // where a stored count is wrong, and the failure message shows the docket and both numbers.
    Texts same;
    for (auto const& count : counts) {
        auto fresh = count.substr(count.find('/') + 1);
        same.push_back(count.substr(0, count.find(':') + 1) + fresh + "/" + fresh);
    }
    return same;
}

TEST_F(MigrationsTest, StoredNotebookCountsFollowEveryChangeOfNotes)
{
    auto database = open_database();
    auto db = database->lock();
    // Kept as text because the ids are pasted into the SQL of the steps. In a fresh file they are
    // 1 and 2, and the docket without notes gets 3.
    auto const a = std::to_string(add_notebook(*db, "A"));
    auto const b = std::to_string(add_notebook(*db, "B"));
    add_notebook(*db, "C (never had a note)");
    // flags holds is_template and is_deleted, in that order. notebook goes in without quotes, so a
    // step can pass an SQL expression such as last_insert_rowid() in place of a number.
    auto const insert = [](std::string const& id, std::string const& notebook, char const* flags = "0, 0") {
        return "INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, is_template, is_deleted) VALUES ('" + id
            + "', " + notebook + ", 't', '" + id + ".md', 'x', 'x', " + flags + ");";
    };
    struct Step {
        char const* change;
        std::string sql;
    };
    // The order matters, as each step works on what the earlier ones left. For docket A the live
    // count runs 2, 3 with the template, 2 after the soft delete, 3 once restored, 2 when a2 moves
    // out, 3 when a4 comes back restored and 2 when a3 is removed. Repeating the soft delete must
    // not subtract twice, and moving a deleted note must change neither docket.
    Step const steps[] = {
        { "insert live notes", insert("a1", a) + insert("a2", a) + insert("b1", b) },
        { "insert a template (counted)", insert("a3", a, "1, 0") },
        { "insert a note already deleted", insert("a4", a, "0, 1") },
        { "soft delete", "UPDATE notes SET is_deleted = 1 WHERE id = 'a1'" },
        { "soft delete again", "UPDATE notes SET is_deleted = 1 WHERE id = 'a1'" },
        { "restore", "UPDATE notes SET is_deleted = 0 WHERE id = 'a1'" },
        { "edit other columns", "UPDATE notes SET title = 'u', updated_at = 'y', is_shared = 1 WHERE id IN ('a1', 'a2')" },
        { "move a live note", "UPDATE notes SET notebook_id = " + b + " WHERE id = 'a2'" },
        { "move a deleted note", "UPDATE notes SET notebook_id = " + b + " WHERE id = 'a4'" },
        { "move and restore at once", "UPDATE notes SET notebook_id = " + a + ", is_deleted = 0 WHERE id = 'a4'" },
        { "move and delete at once", "UPDATE notes SET notebook_id = " + a + ", is_deleted = 1 WHERE id = 'b1'" },
        { "hard delete a live note", "DELETE FROM notes WHERE id = 'a3'" },
        { "hard delete a deleted note", "DELETE FROM notes WHERE id = 'b1'" },
        { "rolled back insert", "BEGIN;" + insert("gone", b) + "ROLLBACK;" },
        { "delete a docket with its notes", "DELETE FROM notebooks WHERE id = " + b },
        { "a new docket reusing a deleted note's id", "INSERT INTO notebooks (name) VALUES ('D');" + insert("a2", "last_insert_rowid()") },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.change);
        // Run as a batch because several steps hold more than one statement, one of them its own
        // BEGIN and ROLLBACK.
        must(db->exec_batch(step.sql));
        auto counts = notebook_counts(*db);
        // Checked after every step, so a wrong count is blamed on the change that caused it and
        // cannot be cancelled out by a later one.
        EXPECT_EQ(counts, as_if_agreeing(counts));
    }
    // Fixed numbers besides the comparison: A keeps a1 and a4, the docket without notes reads 0
    // and not NULL, and the new docket has id 4 with one note. B is gone together with a2, whose
    // id could therefore be used again.
    EXPECT_EQ(notebook_counts(*db), (Texts { "1:2/2", "3:0/0", "4:1/1" }));
    // Counts of deleted dockets go with them.
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM notebook_note_counts WHERE notebook_id NOT IN (SELECT id FROM notebooks)"), 0);
}

TEST_F(MigrationsTest, UpgradeFromVersion5CountsEachNotebooksLiveNotes)
{
    {
        RawConnection raw(db_path);
        must(apply_migrations_up_to(*raw, 5));
        // Docket n gets 2n notes, and the odd-numbered half is deleted, so n stay live: docket 3
        // has six notes and must read "3:3/3". Note 0 is live and a template, so leaving templates
        // out would make each count one too low.
        for (int notebook = 1; notebook <= 3; ++notebook) {
            auto id = add_notebook(*raw, "Docket " + std::to_string(notebook));
            // Half deleted; the first a template.
            for (int note = 0; note < notebook * 2; ++note)
                must(raw->execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, is_deleted, is_template) "
                                  "VALUES (?1, ?2, 'n', 'b.md', 'x', 'x', ?3, ?4)",
                    "n-" + std::to_string(id) + "-" + std::to_string(note), id, note % 2, note == 0 ? 1 : 0));
        }
        // A docket without notes has nothing to be counted from, but the upgrade must still make
        // it read 0.
        add_notebook(*raw, "Empty");
    }
    auto database = open_database();
    auto db = database->lock();
    EXPECT_EQ(notebook_counts(*db), (Texts { "1:1/1", "2:2/2", "3:3/3", "4:0/0" }));
    // The docket list's sort by name reads the NOCASE index instead of sorting.
    auto statement = must(db->prepare("EXPLAIN QUERY PLAN SELECT id FROM notebooks nb ORDER BY nb.name COLLATE NOCASE"));
    std::string plan;
    while (must(statement.step()))
        plan += must(statement.text(3)) + "; ";
    // SQLite's plan mentions a temporary B-tree when it has to sort the rows itself. Its absence
    // means they already come out of an index in NOCASE order.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// One docket is deleted and a second, filled the same way, stays. Each check then shows both that
// the dependent rows went and that the action did not reach beyond its docket.
TEST_F(MigrationsTest, DeletingANotebookRemovesItsNotesAndEverythingHangingOffThem)
{
    auto database = open_database();
    auto db = database->lock();
    add_user(*db, "u");
    auto doomed = add_notebook(*db, "Doomed", "u");
    auto other = add_notebook(*db, "Other", "u");
    add_note(*db, "master", doomed);
    add_note(*db, "visit", doomed);
    add_note(*db, "elsewhere", other);
    must(db->execute("UPDATE notebooks SET master_note_id = 'master'"));
    must(db->execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (?1, 'u', 'read'), (?2, 'u', 'read')", doomed, other));
    must(db->execute("INSERT INTO note_acl (note_id, user_id, permission) VALUES ('visit', 'u', 'read'), ('elsewhere', 'u', 'read')"));
    must(db->execute("INSERT INTO tags (name) VALUES ('fever')"));
    // The tag is the first one in a fresh file and so has id 1. All three notes carry it, which
    // lets the test see that only the links go and the tag itself stays.
    must(db->execute("INSERT INTO note_tags (note_id, tag_id) SELECT id, 1 FROM notes"));
    must(db->execute("INSERT INTO attachments (note_id, hash, mime_type, size_bytes, rel_path) VALUES "
                     "('visit', 'h1', 'image/png', 1, 'h1.png'), ('elsewhere', 'h2', 'image/png', 1, 'h2.png')"));
    // One link runs between two notes of the deleted docket, the other comes from a note that
    // survives. Losing either end must remove a link, so none is left.
    must(db->execute("INSERT INTO note_links (from_note_id, to_note_id) VALUES ('master', 'visit'), ('elsewhere', 'visit')"));
    must(db->execute("INSERT INTO reminders (note_id, remind_at) VALUES ('visit', 'later'), ('elsewhere', 'later')"));
    // The intake points at both the docket and its master note. It is a record of its own, so it
    // must remain with both references set to NULL.
    must(db->execute("INSERT INTO intakes (id, submitted_at, data_json, applied_to_notebook_id, applied_to_master_id) "
                     "VALUES ('i1', 'now', '{}', ?1, 'master')",
        doomed));
    must(db->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, title, '' FROM notes"));

    must(db->execute("DELETE FROM notebooks WHERE id = ?1", doomed));

    EXPECT_EQ(query_texts(*db, "SELECT id FROM notes"), Texts { "elsewhere" });
    EXPECT_EQ(query_texts(*db, "SELECT notebook_id FROM notebook_acl"), Texts { std::to_string(other) });
    EXPECT_EQ(query_texts(*db, "SELECT note_id FROM note_acl"), Texts { "elsewhere" });
    EXPECT_EQ(query_texts(*db, "SELECT note_id FROM note_tags"), Texts { "elsewhere" });
    EXPECT_EQ(query_texts(*db, "SELECT name FROM tags"), Texts { "fever" });
    EXPECT_EQ(query_texts(*db, "SELECT note_id FROM attachments"), Texts { "elsewhere" });
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM note_links"), 0);
    EXPECT_EQ(query_texts(*db, "SELECT note_id FROM reminders"), Texts { "elsewhere" });
    // A single 'NULL' proves two things: the intake row still exists, and neither reference holds
    // a value.
    EXPECT_EQ(query_texts(*db, "SELECT COALESCE(applied_to_notebook_id, applied_to_master_id, 'NULL') FROM intakes"), Texts { "NULL" });
    // The deleting code removes index rows itself; the database keeps them.
    EXPECT_EQ(query_integer(*db, "SELECT COUNT(*) FROM notes_fts"), 3);
}

// Unlike the other references to notes, master_note_id is neither cleared nor does it block the
// delete. Code that reads it has to expect an id for which there is no note.
TEST_F(MigrationsTest, DeletingAMasterNoteLeavesTheNotebooksReference)
{
    auto database = open_database();
    auto db = database->lock();
    auto notebook = add_notebook(*db, "Docket");
    add_note(*db, "master", notebook);
    must(db->execute("UPDATE notebooks SET master_note_id = 'master'"));

    must(db->execute("DELETE FROM notes WHERE id = 'master'"));

    // The docket is still there and still holds the id of the deleted note.
    EXPECT_EQ(query_texts(*db, "SELECT master_note_id FROM notebooks"), Texts { "master" });
}

} // namespace
} // namespace velmora
