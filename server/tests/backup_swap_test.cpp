// Replacing the live database file: the swap reopens every connection on the
// new file, and a failure at any step puts the old files back; a swap that a
// crash interrupted is undone (or finished, once committed) at start-up.

#include "backup/restore.hpp"
#include "db/database.hpp"
#include "db/migration_scripts.hpp"
#include "store/records.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::must;
using test::TempDir;

// A database file holding one marker row.
void make_database(fs::path const& path, std::string const& marker)
{
    auto database = must(Database::open(path, { .readers = 1 }));
    auto db = database->lock();
    must(db->exec_batch("CREATE TABLE IF NOT EXISTS marker (text TEXT)"));
    must(db->execute("INSERT INTO marker (text) VALUES (?1)", marker));
}

std::string marker_of(Database& database)
{
    auto read = [](DbConnection& db) { return test::query_texts(db, "SELECT text FROM marker"); };
    auto through_reader = database.run_read(read);
    auto through_bulk_reader = database.run_read(read, Database::ReaderLane::Bulk);
    auto db = database.lock();
    auto through_writer = test::query_texts(*db, "SELECT text FROM marker");
    EXPECT_EQ(through_reader, through_writer);
    EXPECT_EQ(through_bulk_reader, through_writer);
    return through_writer.empty() ? "" : through_writer.front();
}

// A swap that moves `replacement` in place of the live file.
class TestSwap final : public FileSwap {
public:
    TestSwap(fs::path live, fs::path replacement)
        : m_live(std::move(live))
        , m_replacement(std::move(replacement))
        , m_aside(m_live.string() + ".aside")
    {
    }
    Result<void> check(DbConnection&) override { return m_refuse ? Result<void>(ApiError::Conflict("refused")) : Result<void>(); }
    Result<void> install() override
    {
        fs::rename(m_live, m_aside);
        fs::rename(m_replacement, m_live);
        return {};
    }
    void roll_back() override
    {
        ++rolled_back;
        fs::remove(m_live);
        fs::rename(m_aside, m_live);
    }
    void commit() override
    {
        ++committed;
        fs::remove(m_aside);
    }

    bool m_refuse = false;
    int rolled_back = 0;
    int committed = 0;

private:
    fs::path m_live, m_replacement, m_aside;
};

TEST(DatabaseSwap, ReopensOnTheNewFileOrPutsTheOldOneBack)
{
    TempDir dir;
    auto live = dir / "server.db";
    make_database(live, "old");
    auto database = must(Database::open(live, { .readers = 2 }));
    ASSERT_EQ(marker_of(*database), "old");

    // Refused by its check: nothing moves, nothing closes.
    make_database(dir / "new.db", "new");
    TestSwap refused(live, dir / "new.db");
    refused.m_refuse = true;
    EXPECT_EQ(database->swap_files(refused).error().message(), "conflict: refused");
    EXPECT_EQ(refused.rolled_back, 0);
    EXPECT_EQ(marker_of(*database), "old");

    // The new file does not open as a database: rolled back and reopened on the old.
    std::ofstream(dir / "garbage.db") << "this is not an SQLite database, only text that is long enough to have a header";
    TestSwap broken(live, dir / "garbage.db");
    auto failed = database->swap_files(broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ApiErrorKind::Db);
    EXPECT_EQ(broken.rolled_back, 1);
    EXPECT_EQ(broken.committed, 0);
    EXPECT_EQ(marker_of(*database), "old");

    // A good file: every connection now reads and writes it.
    TestSwap good(live, dir / "new.db");
    ASSERT_TRUE(database->swap_files(good).has_value());
    EXPECT_EQ(good.committed, 1);
    EXPECT_EQ(marker_of(*database), "new");
    {
        auto db = database->lock();
        must(db->execute("INSERT INTO marker (text) VALUES ('written after')"));
    }
    auto read = [](DbConnection& db) { return test::query_integer(db, "SELECT COUNT(*) FROM marker"); };
    EXPECT_EQ(database->run_read(read), 2);
}

TEST(DatabaseSwap, AFileFromAnOlderServerGetsItsNotebookCountsOnTheWayIn)
{
    TempDir dir;
    auto live = dir / "server.db";
    make_database(live, "live");
    auto database = must(Database::open(live, { .readers = 1 }));
    {
        // As a server before stored counts left it: notes, some deleted, and
        // no count table at all.
        test::RawConnection older(dir / "older.db");
        must(apply_migrations_up_to(*older, 5));
        must(older->exec_batch("INSERT INTO notebooks (id, name) VALUES (1, 'One'), (2, 'Two'), (3, 'Empty');"
                               "INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, is_deleted) VALUES "
                               "('a', 1, 't', 'a.md', 'x', 'x', 0), ('b', 1, 't', 'b.md', 'x', 'x', 1), "
                               "('c', 2, 't', 'c.md', 'x', 'x', 0), ('d', 2, 't', 'd.md', 'x', 'x', 0);"));
    }
    TestSwap restore(live, dir / "older.db");
    ASSERT_TRUE(database->swap_files(restore).has_value());
    // The docket records' own statement, on a reader.
    auto counts = [](DbConnection& db) {
        auto statement = must(db.prepare(std::string(store::notebook_select) + " ORDER BY nb.id"));
        std::vector<std::string> texts;
        while (must(statement.step()))
            texts.push_back(std::to_string(must(statement.integer(0))) + ":" + std::to_string(must(statement.integer(8))));
        return texts;
    };
    EXPECT_EQ(database->run_read(counts), (std::vector<std::string> { "1:1", "2:2", "3:0" }));
}

TEST(RestoreRecovery, AnInterruptedSwapIsUndoneAndACommittedOneKept)
{
    for (bool committed : { false, true }) {
        SCOPED_TRACE(committed ? "committed" : "interrupted");
        TempDir dir;
        auto const data = dir.path();
        auto const stage = data / ".restore-stage-1234";
        // The crash came after server.db and notes were set aside and the new
        // server.db moved in, before the new notes followed.
        dir.write_file(".restore-stage-1234/old/server.db", "old database");
        dir.write_file(".restore-stage-1234/old/notes/a.md", "old note");
        dir.write_file("server.db", "new database");
        dir.write_file(".restore-stage-1234/new/notes/b.md", "new note");
        dir.write_file(".restore-stage-1234/new/media/m", "new media");
        dir.write_file("media/m", "old media");
        dir.write_file(".restore-journal", ".restore-stage-1234\naside server.db\naside notes\nin server.db\n");
        if (committed)
            dir.write_file(".restore-stage-1234/committed", "committed");
        dir.write_file(".backup-snapshot-5678.db", "left by a crashed backup");
        dir.write_file(".restore-upload-9.vmbak", "left by a crashed restore");

        ASSERT_TRUE(recover_interrupted_restore(data).has_value());
        EXPECT_FALSE(fs::exists(stage));
        EXPECT_FALSE(fs::exists(data / ".restore-journal"));
        EXPECT_FALSE(fs::exists(data / ".backup-snapshot-5678.db"));
        EXPECT_FALSE(fs::exists(data / ".restore-upload-9.vmbak"));
        if (committed) {
            EXPECT_EQ(test::read_file(data / "server.db"), "new database");
        } else {
            EXPECT_EQ(test::read_file(data / "server.db"), "old database");
            EXPECT_EQ(test::read_file(data / "notes" / "a.md"), "old note");
            EXPECT_FALSE(fs::exists(data / "notes" / "b.md"));
            EXPECT_EQ(test::read_file(data / "media" / "m"), "old media");
        }
        // Running it again finds nothing to do.
        EXPECT_TRUE(recover_interrupted_restore(data).has_value());
    }
}

// The live files before a restore, and the new ones staged to replace them.
void lay_out_restore(TempDir& dir)
{
    dir.write_file("server.db", "old database");
    dir.write_file("server.db-wal", "old wal");
    dir.write_file("notes/a.md", "old note");
    dir.write_file("media/m", "old media");
    dir.write_file(".restore-stage-1234/new/server.db", "new database");
    dir.write_file(".restore-stage-1234/new/notes/b.md", "new note");
    dir.write_file(".restore-stage-1234/new/media/n", "new media");
}

// What start-up does before its recovery: the layout's folders exist.
void start_up_layout(fs::path const& data)
{
    fs::create_directories(data / "notes");
    fs::create_directories(data / "media");
}

// Lets `count` file changes through and stops every later one, as a crash.
std::function<bool()> crash_after(int count)
{
    auto left = std::make_shared<int>(count);
    return [left] { return (*left)-- > 0; };
}

struct ClearHook {
    ~ClearHook() { restore_swap::before_change = nullptr; }
};

TEST(RestoreRecovery, ACrashAtAnyStepOfTheSwapOrOfItsRecoveryEndsInTheOldData)
{
    ClearHook clear;
    // How many file changes a whole swap and a whole recovery make.
    int swap_changes = 0;
    int recovery_changes = 0;
    {
        TempDir dir;
        lay_out_restore(dir);
        restore_swap::before_change = [&] { return ++swap_changes, true; };
        ASSERT_TRUE(restore_swap::install_files(dir.path(), dir / ".restore-stage-1234").has_value());
        restore_swap::before_change = [&] { return ++recovery_changes, true; };
        ASSERT_TRUE(recover_interrupted_restore(dir.path()).has_value());
    }
    ASSERT_GT(swap_changes, 10);
    for (int swap_crash = 0; swap_crash <= swap_changes; ++swap_crash) {
        for (int recovery_crash = 0; recovery_crash <= recovery_changes; ++recovery_crash) {
            SCOPED_TRACE(testing::Message() << "swap stopped after " << swap_crash << " changes, recovery after " << recovery_crash);
            TempDir dir;
            auto const data = dir.path();
            lay_out_restore(dir);
            restore_swap::before_change = crash_after(swap_crash);
            (void)restore_swap::install_files(data, dir / ".restore-stage-1234");
            if (swap_crash == swap_changes) {
                // The swap went through and the new database was opened:
                // changing its journal mode left a hot journal and a WAL.
                dir.write_file("server.db-journal", "hot journal of the new database");
                dir.write_file("server.db-wal", "new wal");
            }
            // The recovery is killed, the one after it is killed at the same
            // step, and a third runs to its end.
            for (int attempt = 0; attempt < 3; ++attempt) {
                start_up_layout(data);
                restore_swap::before_change = attempt < 2 ? crash_after(recovery_crash) : nullptr;
                auto recovered = recover_interrupted_restore(data);
                if (attempt == 2)
                    ASSERT_TRUE(recovered.has_value()) << recovered.error().message();
            }
            EXPECT_EQ(test::read_file(data / "server.db"), "old database");
            EXPECT_EQ(test::read_file(data / "server.db-wal"), "old wal");
            EXPECT_FALSE(fs::exists(data / "server.db-journal"));
            EXPECT_EQ(test::read_file(data / "notes" / "a.md"), "old note");
            EXPECT_FALSE(fs::exists(data / "notes" / "b.md"));
            EXPECT_EQ(test::read_file(data / "media" / "m"), "old media");
            EXPECT_FALSE(fs::exists(data / "media" / "n"));
            EXPECT_FALSE(fs::exists(data / ".restore-journal"));
            EXPECT_FALSE(fs::exists(data / ".restore-stage-1234"));
        }
    }
}

} // namespace
} // namespace velmora
