// The database's read pool, writer, statement cache and checkpointer, on a
// real file (an in-memory database cannot be shared by the readers).

#include "db/data_dir.hpp"
#include "core/read_turns.hpp"
#include "db/database.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::must;

// Runs one read() to its end on a fresh io_context, with a deadline.
std::optional<std::int64_t> count_notebooks_async(Database& database, std::chrono::milliseconds deadline)
{
    boost::asio::io_context context;
    std::optional<std::int64_t> count;
    auto work = [&]() -> boost::asio::awaitable<void> {
        auto counted = co_await database.read([](DbConnection& db) { return test::query_integer(db, "SELECT COUNT(*) FROM notebooks"); });
        count = counted;
    };
    boost::asio::co_spawn(context, work(), boost::asio::detached);
    context.run_for(deadline);
    return count;
}

class DatabasePoolTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path path = database_path(dir.path());
};

TEST_F(DatabasePoolTest, AReadCompletesWhileAWriteTransactionIsOpen)
{
    auto database = must(Database::open(path));
    must(database->lock()->execute("INSERT INTO notebooks (name) VALUES ('committed')"));

    std::promise<void> writing;
    std::promise<void> release;
    std::thread writer([&] {
        auto guard = database->lock();
        auto transaction = must(Transaction::begin(*guard));
        must(guard->execute("INSERT INTO notebooks (name) VALUES ('uncommitted')"));
        writing.set_value();
        release.get_future().wait();
        must(transaction.commit());
    });
    writing.get_future().wait();

    // The writer holds the database lock and an open transaction; a read
    // still answers at once, with the last committed state.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(count_notebooks_async(*database, 5s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    release.set_value();
    writer.join();
    EXPECT_EQ(count_notebooks_async(*database, 5s), 2);
}

TEST_F(DatabasePoolTest, OneReadStepSeesOneSnapshot)
{
    auto database = must(Database::open(path));
    must(database->lock()->execute("INSERT INTO notebooks (name) VALUES ('first')"));
    auto step = [&](DbConnection& db) {
        auto before = test::query_integer(db, "SELECT COUNT(*) FROM notebooks");
        // A commit in the middle of the step is not seen by its later statements.
        std::thread([&] { must(database->lock()->execute("INSERT INTO notebooks (name) VALUES ('second')")); }).join();
        auto after = test::query_integer(db, "SELECT COUNT(*) FROM notebooks");
        return std::pair(before, after);
    };
    auto const seen = database->run_read(step);
    EXPECT_EQ(seen.first, 1);
    EXPECT_EQ(seen.second, 1);
    EXPECT_EQ(count_notebooks_async(*database, 5s), 2);
}

// Kept note reads stand only while the stamp stays: it must move with
// every commit on the writer, however made, and only then.
TEST_F(DatabasePoolTest, TheDataStampMovesWithEveryCommitAndOnlyThen)
{
    EXPECT_FALSE(must(Database::open_in_memory())->data_stamp());
    auto database = must(Database::open(path));
    auto stamp = database->data_stamp();
    ASSERT_TRUE(stamp);
    boost::asio::io_context context;
    struct Case {
        char const* name;
        std::function<void()> run;
        bool moves;
    };
    Case const cases[] = {
        { "a statement on its own", [&] { must(database->lock()->execute("INSERT INTO notebooks (name) VALUES ('one')")); }, true },
        { "a transaction",
            [&] {
                auto guard = database->lock();
                auto transaction = must(Transaction::begin(*guard));
                must(guard->execute("INSERT INTO notebooks (name) VALUES ('two')"));
                must(guard->execute("UPDATE notebooks SET name = 'three' WHERE name = 'two'"));
                must(transaction.commit());
            },
            true },
        { "a write step",
            [&] {
                std::optional<Result<void>> outcome;
                auto step = [&]() -> boost::asio::awaitable<void> {
                    outcome = co_await database->write(
                        [](DbConnection& db) -> Result<void> { return db.execute("INSERT INTO notebooks (name) VALUES ('four')"); });
                };
                boost::asio::co_spawn(context, step(), boost::asio::detached);
                context.restart();
                context.run_for(10s);
                ASSERT_TRUE(outcome && *outcome);
            },
            true },
        { "a deletion returning rows",
            [&] {
                auto guard = database->lock();
                auto statement = must(guard->prepare("DELETE FROM notebooks WHERE name = 'one' RETURNING id"));
                while (must(statement.step())) { }
            },
            true },
        { "a rolled back transaction",
            [&] {
                auto guard = database->lock();
                auto transaction = must(Transaction::begin(*guard));
                must(guard->execute("INSERT INTO notebooks (name) VALUES ('never')"));
            },
            false },
        { "reads", [&] { EXPECT_EQ(count_notebooks_async(*database, 5s), 2); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        auto const now = database->data_stamp();
        ASSERT_TRUE(now);
        EXPECT_EQ(*now != *stamp, c.moves);
        stamp = now;
    }
}

TEST_F(DatabasePoolTest, StatementsAreReusedAndTheCacheIsBounded)
{
    auto database = must(Database::open(path));
    auto guard = database->lock();
    sqlite3_stmt* first = nullptr;
    {
        auto statement = must(guard->prepare("SELECT 1"));
        first = statement.raw();
    }
    {
        auto again = must(guard->prepare("SELECT 1"));
        EXPECT_EQ(again.raw(), first);
        // Taken twice at once: the second is a statement of its own.
        auto second = must(guard->prepare("SELECT 1"));
        EXPECT_NE(second.raw(), first);
    }
    for (std::size_t i = 0; i < StatementCache::max_statements + 20; ++i)
        (void)must(guard->prepare("SELECT " + std::to_string(i)));
    auto settings = must(guard->prepare("PRAGMA wal_autocheckpoint"));
    ASSERT_TRUE(must(settings.step()));
    // Request connections never checkpoint on their own.
    EXPECT_EQ(must(settings.integer(0)), 0);
}

// The cache's slots on a connection of its own: texts made on the fly
// (another number of parameters each time) are swept once past the bound,
// and a statement still out when the cache is cleared keeps its slot, goes
// back into it afterwards and is taken again.
TEST(StatementCacheTest, SlotsOfTextsMadeOnTheFlyAreSweptAndAnOutStatementKeepsItsSlot)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
    {
        StatementCache cache;
        DbConnection db(handle, &cache);
        auto kept = must(db.prepare("SELECT 1"));
        auto* const kept_statement = kept.raw();
        for (std::size_t i = 0; i < 3 * StatementCache::max_slots; ++i) {
            auto statement = must(db.prepare("SELECT " + std::to_string(i + 2)));
            ASSERT_TRUE(must(statement.step()));
            EXPECT_EQ(must(statement.integer(0)), static_cast<std::int64_t>(i + 2));
        }
        EXPECT_LE(cache.slots(), StatementCache::max_slots + 1);
        EXPECT_LE(cache.size(), StatementCache::max_statements);

        cache.clear();
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_EQ(cache.slots(), 1u); // "SELECT 1", still out
        { auto done = std::move(kept); }
        EXPECT_EQ(cache.size(), 1u);
        auto again = must(db.prepare("SELECT 1"));
        EXPECT_EQ(again.raw(), kept_statement);
        ASSERT_TRUE(must(again.step()));
        EXPECT_EQ(must(again.integer(0)), 1);

        // A text that does not prepare, or prepares to no statement (only a
        // comment), leaves no statement counted out.
        EXPECT_FALSE(db.prepare("SELEKT 1").has_value());
        EXPECT_FALSE(db.prepare("SELEKT 1").has_value());
        { auto nothing = must(db.prepare("-- nothing to run")); }
        cache.clear();
        EXPECT_EQ(cache.slots(), 1u); // "SELECT 1" again, out as `again`
    }
    sqlite3_close_v2(handle);
}

std::uintmax_t wal_size(std::filesystem::path const& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path.string() + "-wal", error);
    return error ? 0 : size;
}

void fill_wal(Database& database, int rows)
{
    std::string const filler(4000, 'x');
    for (int i = 0; i < rows; ++i)
        must(database.lock()->execute("INSERT OR REPLACE INTO kv_settings (key, value) VALUES (?1, ?2)", std::to_string(i), filler));
}

// Waits, with a deadline, until `done()` holds.
template<class Done>
bool eventually(Done done, std::chrono::milliseconds deadline = 10s)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(DatabasePoolTest, TheWalIsCutOnlyOnceWritesPause)
{
    DatabaseOptions options;
    options.checkpoint_interval = 50ms;
    options.checkpoint_pages = 100;
    auto database = must(Database::open(path, options));
    // The writer itself never shortens the WAL: that happened inside a commit,
    // with every other writer waiting behind it.
    EXPECT_EQ(test::query_integer(*database->lock(), "PRAGMA journal_size_limit"), -1);

    fill_wal(*database, 2000);
    auto const grown = wal_size(path);
    EXPECT_GT(grown, 4u * 1024 * 1024);

    // Under steady commits the checkpointer copies back and the writer starts
    // the WAL over, but nobody shortens the file while commits go on.
    auto const truncations = database->wal_truncations();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(40ms);
        must(database->lock()->execute("INSERT OR REPLACE INTO kv_settings (key, value) VALUES ('tick', 'x')"));
    }
    EXPECT_GT(database->checkpoints_run(), 0u);
    EXPECT_EQ(database->wal_truncations(), truncations);
    EXPECT_GE(wal_size(path), grown);

    // Once writes pause, the checkpointer cuts the WAL to nothing; every row
    // is in the main file.
    EXPECT_TRUE(eventually([&] { return wal_size(path) == 0; }));
    EXPECT_EQ(test::query_integer(*database->lock(), "SELECT COUNT(*) FROM kv_settings"), 2001);
}

TEST_F(DatabasePoolTest, KeepWalBoundedStartsALargeWalOverBetweenCommits)
{
    DatabaseOptions options;
    // Only the explicit calls act: no background round during the test.
    options.checkpoint_interval = 1h;
    options.checkpoint_pages = 1 << 30;
    options.wal_restart_pages = 500;
    auto database = must(Database::open(path, options));

    // A small WAL is left alone: the call costs nothing between commits.
    fill_wal(*database, 10);
    database->keep_wal_bounded();
    EXPECT_EQ(database->wal_restarts(), 0u);

    // Without restarts, a long run of commits grows the WAL with everything
    // written; with a call after each commit it stays near the bound.
    std::string const filler(4000, 'y');
    std::uintmax_t largest = 0;
    for (int i = 0; i < 3000; ++i) {
        must(database->lock()->execute("INSERT OR REPLACE INTO kv_settings (key, value) VALUES (?1, ?2)", std::to_string(i), filler));
        database->keep_wal_bounded();
        largest = std::max(largest, wal_size(path));
    }
    EXPECT_GT(database->wal_restarts(), 0u);
    // 3000 rows of 4 KB are over 12 MB; the bound is 500 pages (2 MB) plus
    // one commit's pages.
    EXPECT_LT(largest, 3u * 1024 * 1024);
    EXPECT_EQ(test::query_integer(*database->lock(), "SELECT COUNT(*) FROM kv_settings"), 3000);
}

TEST_F(DatabasePoolTest, WriteStepsQueuedTogetherShareOneFlushAndFailAlone)
{
    // Only the end of the queue closes the group here: on a busy machine the
    // twelve steps can outlast the usual wait from the first.
    DatabaseOptions options;
    options.commit_group_wait = std::chrono::seconds(10);
    auto database = must(Database::open(path, options));
    boost::asio::io_context context;
    int const steps = 12;
    int const failing = 5;
    // One more slot for the step that comes alone.
    std::vector<std::optional<Result<void>>> outcomes(steps + 1);
    std::vector<std::uint64_t> flushes_at_reply(steps + 1);
    std::vector<std::uint64_t> flushes_at_removal;
    // A coroutine's parameters live in its frame (a lambda's captures would not).
    auto step = [](Database& database, int i, int failing, std::optional<Result<void>>& outcome, std::uint64_t& flushes_at_reply,
                    std::vector<std::uint64_t>& flushes_at_removal) -> boost::asio::awaitable<void> {
        auto writing = database.write([&database, i, failing, &flushes_at_removal](DbConnection& db) -> Result<void> {
            auto transaction = TRY(Transaction::begin(db));
            TRY(db.execute("INSERT INTO notebooks (name) VALUES (?1)", "step " + std::to_string(i)));
            if (i == failing)
                TRY(db.execute("INSERT INTO no_such_table VALUES (1)"));
            TRY(transaction.commit());
            db.after_durable([&database, &flushes_at_removal] { flushes_at_removal.push_back(database.commit_group_flushes()); });
            return {};
        });
        outcome = co_await std::move(writing);
        flushes_at_reply = database.commit_group_flushes();
    };
    auto spawn_step = [&](int i) {
        boost::asio::co_spawn(context, step(*database, i, failing, outcomes[i], flushes_at_reply[i], flushes_at_removal),
            boost::asio::detached);
    };

    // The writer is busy while every step is asked for: they queue up behind it.
    auto const before = database->commit_group_flushes();
    {
        auto busy = database->lock();
        for (int i = 0; i < steps; ++i)
            spawn_step(i);
        context.poll();
    }
    context.run_for(10s);

    EXPECT_EQ(database->commit_group_flushes(), before + 1);
    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(outcomes[i]) << "step " << i << " never answered";
        EXPECT_EQ(outcomes[i]->has_value(), i != failing) << "step " << i;
        // No step answers before the flush that makes its commit durable.
        EXPECT_EQ(flushes_at_reply[i], before + 1) << "step " << i;
    }
    // Removals a commit allows wait for the same flush.
    EXPECT_EQ(flushes_at_removal, std::vector<std::uint64_t>(steps - 1, before + 1));
    EXPECT_EQ(test::query_integer(*database->lock(), "SELECT COUNT(*) FROM notebooks WHERE name LIKE 'step %'"), steps - 1);
    EXPECT_EQ(test::query_integer(*database->lock(), "SELECT COUNT(*) FROM notebooks WHERE name = 'step 5'"), 0);

    // A step alone is flushed at once; a step that commits nothing costs no flush.
    context.restart();
    spawn_step(steps);
    context.run_for(10s);
    ASSERT_TRUE(outcomes[steps] && outcomes[steps]->has_value());
    EXPECT_EQ(database->commit_group_flushes(), before + 2);
    EXPECT_EQ(flushes_at_reply[steps], before + 2);
    auto idle = [&]() -> boost::asio::awaitable<void> {
        auto reading = database->write([](DbConnection& db) { return test::query_integer(db, "SELECT COUNT(*) FROM notebooks"); });
        co_await std::move(reading);
    };
    context.restart();
    boost::asio::co_spawn(context, idle(), boost::asio::detached);
    context.run_for(10s);
    EXPECT_EQ(database->commit_group_flushes(), before + 2);
    // Outside write steps every commit is flushed by SQLite itself.
    EXPECT_EQ(test::query_integer(*database->lock(), "PRAGMA synchronous"), 2);
}

// How SQLite plans FTS5's own delete of a segment's pages, on `db`.
std::string segment_delete_plan(DbConnection& db)
{
    auto statement = must(db.prepare("EXPLAIN QUERY PLAN DELETE FROM notes_fts_data WHERE id >= ?1 AND id <= ?2"));
    std::string plan;
    while (must(statement.step()))
        plan += must(statement.text(3)) + "; ";
    return plan;
}

TEST_F(DatabasePoolTest, FullTextSegmentDeletesSeekOnNewAndExistingFiles)
{
    struct Case {
        char const* name;
        // Leaves the file as a server before this fix did, or not at all.
        void (*prepare)(std::filesystem::path const&);
    };
    Case const cases[] = {
        { "new file", [](std::filesystem::path const&) {} },
        { "file with a near-empty estimate recorded",
            [](std::filesystem::path const& file) {
                auto database = must(Database::open(file));
                auto db = database->lock();
                must(db->exec_batch("ANALYZE; DELETE FROM sqlite_stat1 WHERE tbl = 'notes_fts_data';"
                                    "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('notes_fts_data', NULL, '2');"));
                ASSERT_EQ(test::query_texts(*db, "SELECT stat FROM sqlite_stat1 WHERE tbl = 'notes_fts_data'"), std::vector<std::string> { "2" });
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir case_dir;
        auto file = database_path(case_dir.path());
        c.prepare(file);
        auto database = must(Database::open(file));
        // The planner's statistics exist for the rest of the schema.
        EXPECT_GT(test::query_integer(*database->lock(), "SELECT COUNT(*) FROM sqlite_stat1"), 0);
        auto const writer_plan = segment_delete_plan(*database->lock());
        EXPECT_NE(writer_plan.find("SEARCH notes_fts_data USING INTEGER PRIMARY KEY"), std::string::npos) << writer_plan;
        auto reader_plan = [](DbConnection& db) { return segment_delete_plan(db); };
        auto const read_plan = database->run_read(reader_plan);
        EXPECT_NE(read_plan.find("SEARCH notes_fts_data USING INTEGER PRIMARY KEY"), std::string::npos) << read_plan;
    }
}

// One caller's reads through its turns: at most its two run at once, the
// rest start on the readers as the running ones end, and another caller's
// read passes meanwhile.
TEST_F(DatabasePoolTest, ReadsAdmittedByTurnsHoldAtMostTheCallersTurns)
{
    auto database = must(Database::open(path));
    ReadTurns turns(2);
    boost::asio::io_context context;
    auto guard = boost::asio::make_work_guard(context);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most_running = 0;
    bool let_go = false;
    bool other_ran = false;
    std::vector<int> started;
    int finished = 0;

    auto read = [&](std::string caller, int n) -> boost::asio::awaitable<void> {
        auto admit = [&turns, caller](std::function<void()> start) { turns.start_in_turn(caller, std::move(start)); };
        auto release = [&turns, caller] { turns.end_turn(caller); };
        auto step = [&, caller, n](DbConnection& db) -> Result<int> {
            std::unique_lock lock(mutex);
            if (caller != "nurse") {
                other_ran = true;
                changed.notify_all();
                return n;
            }
            started.push_back(n);
            most_running = std::max(most_running, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return let_go; });
            --running;
            return static_cast<int>(test::query_integer(db, "SELECT " + std::to_string(n)));
        };
        auto value = co_await database->read_admitted(std::move(step), std::move(admit), std::move(release));
        EXPECT_EQ(value.value(), n);
        std::lock_guard lock(mutex);
        ++finished;
        changed.notify_all();
    };
    for (int n = 0; n < 6; ++n)
        boost::asio::co_spawn(context, read("nurse", n), boost::asio::detached);
    std::thread network([&] { context.run(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 2; }));
    }
    boost::asio::co_spawn(context, read("doctor", 99), boost::asio::detached);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return other_ran; })) << "another caller waited behind the nurse's turns";
        // The two admitted reads run on different readers, so either may
        // reach the step first.
        auto first_two = started;
        std::sort(first_two.begin(), first_two.end());
        EXPECT_EQ(first_two, (std::vector<int> { 0, 1 }));
        let_go = true;
        changed.notify_all();
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return finished == 7; });
    }
    guard.reset();
    context.stop();
    network.join();
    EXPECT_EQ(finished, 7);
    EXPECT_EQ(most_running, 2);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(turns.held("nurse"), 0u);
}

} // namespace
} // namespace velmora
