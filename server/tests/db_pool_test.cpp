// The database's read pool, writer, statement cache and checkpointer, on a
// real file (an in-memory database cannot be shared by the readers).

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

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

TEST_F(DatabasePoolTest, TheCheckpointerKeepsTheWalSmall)
{
    DatabaseOptions options;
    options.checkpoint_interval = 50ms;
    options.checkpoint_pages = 100;
    auto database = must(Database::open(path, options));
    auto wal = std::filesystem::path(path.string() + "-wal");
    std::string const filler(4000, 'x');
    for (int i = 0; i < 2000; ++i)
        must(database->lock()->execute("INSERT INTO kv_settings (key, value) VALUES (?1, ?2)", std::to_string(i), filler));
    auto grown = std::filesystem::file_size(wal);

    // The checkpointer copies the WAL back; the next commit starts it over and
    // cuts the file back to the size limit.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uintmax_t size = grown;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        must(database->lock()->execute("INSERT OR REPLACE INTO kv_settings (key, value) VALUES ('tick', 'x')"));
        size = std::filesystem::file_size(wal);
        if (database->checkpoints_run() > 0 && size <= 4u * 1024 * 1024)
            break;
    }
    EXPECT_GT(database->checkpoints_run(), 0u);
    EXPECT_GT(grown, 4u * 1024 * 1024);
    EXPECT_LE(size, 4u * 1024 * 1024);
}

} // namespace
} // namespace velmora
