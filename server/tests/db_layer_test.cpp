// The database layer under the rest of the server: strict column readers,
// parameter binding, transactions, error texts, and the data directory layout.

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>

namespace velmora {
namespace {

using test::error_of;
using test::must;
using test::query_integer;

// ---- strict readers ----

// What a reader gave, as text: the value, "nullopt", or the error's text.
using Reader = std::function<Result<std::string>(Statement const&)>;

// TRY leaves the lambda early with the reader's own error, so the test sees the text that
// Statement produced. Each of these lambdas reads column 0, which is why the test's SELECTs return
// a single column.
Reader const read_text = [](Statement const& s) -> Result<std::string> { return TRY(s.text(0)); };
Reader const read_integer = [](Statement const& s) -> Result<std::string> { return std::to_string(TRY(s.integer(0))); };
Reader const read_boolean = [](Statement const& s) -> Result<std::string> { return TRY(s.boolean(0)) ? "true" : "false"; };
Reader const read_blob = [](Statement const& s) -> Result<std::string> { return TRY(s.blob(0)); };
// NULL is a success for the optional readers, so it is turned into the word "nullopt". In the case
// table that word differs from std::nullopt, which stands for a refused read.
Reader const read_optional_text = [](Statement const& s) -> Result<std::string> {
    return TRY(s.optional_text(0)).value_or("nullopt");
};
Reader const read_optional_integer = [](Statement const& s) -> Result<std::string> {
    auto value = TRY(s.optional_integer(0));
    return value ? std::to_string(*value) : "nullopt";
};

// Taken alone, SQLite's column functions convert between types: '5' would come back as the integer
// 5 and 2.5 as 2. The cases hold the readers to the stored type instead, so such a value gives an
// error and not a quietly changed one.
TEST(DbLayer, StrictReadersRefuseNullAndOtherStorageClasses)
{
    struct Case {
        char const* select;
        char const* reader_name;
        // A reference is enough because the readers are namespace constants that outlive the
        // table.
        Reader const& read;
        // nullopt: a Db error is expected.
        std::optional<std::string> value;
    };
    // Only the boolean reader maps its value: 0 is false and 2 is true, so it does not insist on
    // 1. The expected blob is built with an explicit length of 2, since a plain literal would end
    // at its leading zero byte.
    Case const cases[] = {
        { "SELECT 'abc' AS v", "text", read_text, "abc" },
        { "SELECT NULL AS v", "text", read_text, std::nullopt },
        { "SELECT 5 AS v", "text", read_text, std::nullopt },
        { "SELECT 5 AS v", "integer", read_integer, "5" },
        { "SELECT NULL AS v", "integer", read_integer, std::nullopt },
        { "SELECT '5' AS v", "integer", read_integer, std::nullopt },
        { "SELECT 2.5 AS v", "integer", read_integer, std::nullopt },
        { "SELECT NULL AS v", "optional_text", read_optional_text, "nullopt" },
        { "SELECT 'x' AS v", "optional_text", read_optional_text, "x" },
        { "SELECT 5 AS v", "optional_text", read_optional_text, std::nullopt },
        { "SELECT NULL AS v", "optional_integer", read_optional_integer, "nullopt" },
        { "SELECT 'x' AS v", "optional_integer", read_optional_integer, std::nullopt },
        { "SELECT 0 AS v", "boolean", read_boolean, "false" },
        { "SELECT 2 AS v", "boolean", read_boolean, "true" },
        { "SELECT NULL AS v", "boolean", read_boolean, std::nullopt },
        { "SELECT x'00ff' AS v", "blob", read_blob, std::string("\0\xff", 2) },
        { "SELECT NULL AS v", "blob", read_blob, std::nullopt },
    };
    auto database = must(Database::open_in_memory());
    auto db = database->lock();
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.reader_name) + " on " + c.select);
        auto statement = must(db->prepare(c.select));
        // The readers work on the current row, so the statement has to be stepped onto its one row
        // before it is read.
        ASSERT_TRUE(must(statement.step()));
        auto result = c.read(statement);
        if (c.value) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(*result, *c.value);
        } else {
            ASSERT_FALSE(result.has_value()) << "read " << *result;
            EXPECT_EQ(result.error().kind(), ApiErrorKind::Db);
            // The message has to name the column as well as the fault. Every SELECT in the table
            // labels its column v so that the next check can look for "name: v".
            EXPECT_NE(result.error().message().find("Invalid column type"), std::string::npos) << result.error().message();
            EXPECT_NE(result.error().message().find("name: v"), std::string::npos) << result.error().message();
        }
    }
}

// ---- binding ----

TEST(DbLayer, BindAllBindsEachArgumentToTheNextParameter)
{
    auto database = must(Database::open_in_memory());
    auto db = database->lock();
    // typeof reports the storage class SQLite received, which tells a bound NULL from an empty
    // string. ?2 is used twice, so result columns 1 and 2 both belong to the second argument, and
    // columns 3 and 4 to the third and fourth.
    auto statement = must(db->prepare("SELECT ?1, typeof(?2), ?2, typeof(?3), typeof(?4), ?5"));
    // 1 << 40 does not fit in 32 bits: narrowed on the way in or out, it would come back as 0. The
    // empty optional and nullptr must both arrive as NULL.
    must(statement.bind_all(std::string("text"), std::int64_t { 1 } << 40, std::optional<std::string>(), nullptr, "literal"));
    ASSERT_TRUE(must(statement.step()));
    EXPECT_EQ(must(statement.text(0)), "text");
    EXPECT_EQ(must(statement.text(1)), "integer");
    EXPECT_EQ(must(statement.integer(2)), std::int64_t { 1 } << 40);
    EXPECT_EQ(must(statement.text(3)), "null");
    EXPECT_EQ(must(statement.text(4)), "null");
    EXPECT_EQ(must(statement.text(5)), "literal");
}

TEST(DbLayer, FailuresCarrySqlitesOwnMessage)
{
    struct Case {
        char const* name;
        std::function<Result<void>(DbConnection&)> run;
        char const* message;
    };
    // The first statement has one parameter but gets two values, so binding the second one fails.
    // 'a' and 'A' collide because tag names are compared without case. In the batch the first
    // SELECT is valid, which shows that an error in a later statement is reported too.
    Case const cases[] = {
        { "too many arguments", [](DbConnection& db) { return db.execute("SELECT ?1", 1, 2); },
            "database error: column index out of range" },
        { "syntax error", [](DbConnection& db) -> Result<void> { TRY(db.prepare("SELEC 1")); return {}; },
            "database error: near \"SELEC\": syntax error" },
        { "constraint", [](DbConnection& db) { return db.execute("INSERT INTO tags (name) VALUES ('a'), ('A')"); },
            "database error: UNIQUE constraint failed: tags.name" },
        { "batch", [](DbConnection& db) { return db.exec_batch("SELECT 1; SELECT * FROM missing_table;"); },
            "database error: no such table: missing_table" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new database, so nothing that one failing statement did can affect the
        // next case.
        auto database = must(Database::open_in_memory());
        auto db = database->lock();
        auto result = c.run(*db);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ApiErrorKind::Db);
        // The whole text is compared: the "database error: " prefix followed by SQLite's message,
        // with nothing added.
        EXPECT_EQ(result.error().message(), c.message);
    }
}

// ---- transactions ----

TEST(DbLayer, TransactionRollsBackUnlessCommitted)
{
    auto database = must(Database::open_in_memory());
    auto db = database->lock();
    // This counts on the same connection that writes, so it also sees rows that are not committed
    // yet. That is why it gives 1 inside the first block and 0 after it.
    auto tag_count = [&] { return query_integer(*db, "SELECT COUNT(*) FROM tags"); };

    {
        // The transaction needs a name: it rolls back when it is destroyed, and an unnamed
        // temporary would be gone before the INSERT ran.
        auto transaction = must(Transaction::begin(*db));
        must(db->execute("INSERT INTO tags (name) VALUES ('dropped')"));
        EXPECT_EQ(tag_count(), 1);
    }
    EXPECT_EQ(tag_count(), 0);

    {
        auto transaction = must(Transaction::begin(*db));
        must(db->execute("INSERT INTO tags (name) VALUES ('kept')"));
        // After a commit the end of the block must undo nothing, so the count stays at 1.
        must(transaction.commit());
    }
    EXPECT_EQ(tag_count(), 1);

    // A step that fails inside a transaction takes the earlier steps with it.
    auto two_tags = [&]() -> Result<void> {
        auto transaction = TRY(Transaction::begin(*db));
        TRY(db->execute("INSERT INTO tags (name) VALUES ('first')"));
        // 'KEPT' collides with the committed 'kept'. TRY then returns before the commit, and the
        // transaction's destruction rolls back. A failed INSERT alone would undo only itself and
        // leave 'first' behind, making the count 2 and not 1.
        TRY(db->execute("INSERT INTO tags (name) VALUES ('KEPT')"));
        return transaction.commit();
    };
    EXPECT_EQ(error_of(two_tags()), "database error: UNIQUE constraint failed: tags.name");
    EXPECT_EQ(tag_count(), 1);

    // Nothing is left open: a new transaction can begin.
    EXPECT_TRUE(Transaction::begin(*db).has_value());
}

// ---- opening ----

TEST(DbLayer, OpeningAFileThatCannotBeCreatedIsADbError)
{
    test::TempDir dir;
    // SQLite creates a missing file but not a missing folder, so the open fails on the absent
    // parent.
    auto opened = Database::open(dir / "missing-folder" / "server.db");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "database error: unable to open database file");
}

TEST(DbLayer, DataWrittenThroughOneOpeningIsReadByTheNext)
{
    test::TempDir dir;
    auto path = database_path(dir.path());
    {
        // The inner block releases the first Database before the second opening, so the value read
        // below has to come from the file.
        auto database = must(Database::open(path));
        must(database->lock()->execute("INSERT INTO kv_settings (key, value) VALUES ('k', 'v')"));
    }
    auto database = must(Database::open(path));
    auto db = database->lock();
    EXPECT_EQ(test::query_texts(*db, "SELECT value FROM kv_settings WHERE key = 'k'"), std::vector<std::string> { "v" });
}

// A long import's commits keep their pace only with the wider merges, on a
// new file and on one an older server left with FTS5's own width.
TEST(DbLayer, OpeningSetsTheFullTextMergeWidth)
{
    test::TempDir dir;
    auto path = database_path(dir.path());
    auto const width = "SELECT v FROM notes_fts_config WHERE k = 'automerge'";
    {
        auto database = must(Database::open(path));
        auto db = database->lock();
        EXPECT_EQ(query_integer(*db, width), 8);
        // FTS5 takes its settings through an INSERT into a column named after the table, with the
        // value in rank. 4 is FTS5's default width, so this puts the file in the state an older
        // server would leave.
        must(db->execute("INSERT INTO notes_fts (notes_fts, rank) VALUES ('automerge', 4)"));
        EXPECT_EQ(query_integer(*db, width), 4);
    }
    auto database = must(Database::open(path));
    // The second opening has to set 8 again although the table already exists, so the width cannot
    // be a step for new files alone.
    EXPECT_EQ(query_integer(*database->lock(), width), 8);
}

TEST(DbLayer, TheBulkReaderReadsTheLastCommitOnAThreadThatGivesWayToEveryOther)
{
    // A long reply's pages are read on the bulk reader: it must see what was
    // committed like any reader, and its thread must run only when no
    // ordinary thread wants the processor, while the shared readers' do not.
    test::TempDir dir;
    auto database = must(Database::open(database_path(dir.path()), { .readers = 1 }));
    must(database->lock()->execute("INSERT INTO kv_settings (key, value) VALUES ('k', 'v')"));
    struct Seen {
        std::vector<std::string> values;
        // -1 is not a scheduling policy; it is also what sched_getscheduler returns on failure, so
        // an unset value cannot pass for a real one.
        int policy = -1;
    };
    // Passing 0 asks for the policy of the calling thread. Because the query and this call are in
    // one function, the policy belongs to the thread that did the reading.
    auto look = [](DbConnection& db) { return Seen { test::query_texts(db, "SELECT value FROM kv_settings WHERE key = 'k'"), ::sched_getscheduler(0) }; };
    boost::asio::io_context context;
    std::optional<Seen> bulk;
    std::optional<Seen> shared;
    // The coroutine runs only once run_for is called, and the second read starts after the first
    // has finished. The completion handler rethrows, so an exception in a read comes out of
    // run_for and is not lost.
    boost::asio::co_spawn(context, [&]() -> boost::asio::awaitable<void> {
        bulk = co_await database->read_bulk(look);
        shared = co_await database->read(look);
    }, [](std::exception_ptr failure) { if (failure) std::rethrow_exception(failure); });
    // The time limit turns a read that never completes into a failed check on the two optionals
    // instead of a hanging test.
    context.run_for(std::chrono::seconds(30));
    ASSERT_TRUE(bulk && shared) << "the reads did not finish in time";
    EXPECT_EQ(bulk->values, std::vector<std::string> { "v" });
    EXPECT_EQ(bulk->policy, SCHED_IDLE);
    // The class alone: a shared reader asks for a short slice, and that its
    // own threads start without one (core/thread_slice.hpp).
    EXPECT_EQ(shared->policy & ~SCHED_RESET_ON_FORK, ::sched_getscheduler(0));
}

// ---- data directory ----

TEST(DataDirLayout, CreatesEveryFolderWithParentsAndKeepsWhatExists)
{
    test::TempDir dir;
    auto data_dir = dir / "nested" / "deeper" / "data";
    // Writing this file also creates the data folder and notes. The first run therefore meets a
    // half-built layout, with media and backups still to make, and the second run meets a complete
    // one.
    dir.write_file("nested/deeper/data/notes/existing.md", "body");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(error_of(data_dir_layout(data_dir)), "(success)");
        for (auto const& folder : { data_dir, notes_dir(data_dir), media_dir(data_dir), backups_dir(data_dir) })
            EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        // 4 is the length of "body": neither run may empty or replace a file that was already
        // there.
        EXPECT_EQ(std::filesystem::file_size(notes_dir(data_dir) / "existing.md"), 4u);
    }
    EXPECT_EQ(database_path(data_dir), data_dir / "server.db");
}

TEST(DataDirLayout, StopsAtTheFirstFailureWithAnIoError)
{
    struct Case {
        char const* name;
        // A regular file placed where a folder must go, relative to the data directory.
        char const* blocking_file;
        // Folders are made in the order notes, media, backups. With media blocked, notes must
        // exist already and backups must not have been tried.
        std::vector<char const*> created;
        std::vector<char const*> not_created;
    };
    Case const cases[] = {
        { "data directory is a file", "", {}, { "notes", "media", "backups" } },
        { "media is a file", "media", { "notes" }, { "backups" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto data_dir = dir / "data";
        // An empty blocking_file puts the file in place of the data folder itself; otherwise it
        // goes inside, and its parent folder is created on the way.
        dir.write_file(*c.blocking_file ? data_dir / c.blocking_file : data_dir, "not a folder");

        auto result = data_dir_layout(data_dir);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ApiErrorKind::Io);
        // The system's own text, e.g. "Not a directory" or "File exists".
        EXPECT_FALSE(result.error().detail().empty());
        for (auto const* folder : c.created)
            EXPECT_TRUE(std::filesystem::is_directory(data_dir / folder)) << folder;
        for (auto const* folder : c.not_created)
            EXPECT_FALSE(std::filesystem::exists(data_dir / folder)) << folder;
    }
}

} // namespace
} // namespace velmora
