// Removals held back while someone reads the store: a retired file stays
// while any reader lives and goes once the last one has, but not in the
// last reader's own time (a request about to answer, on a network thread).

#include "blob/held_removals.hpp"
#include "core/blocking.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::blob {
namespace {

namespace fs = std::filesystem;

// Keeps every thread of the blocking pool waiting until released, so what
// is posted there meanwhile has not run.
class BlockingPoolHeld {
public:
    BlockingPoolHeld()
    {
        // More tasks than the pool has threads, whatever the machine.
        auto const tasks = 4 * std::thread::hardware_concurrency() + 16;
        for (unsigned i = 0; i < tasks; ++i)
            boost::asio::post(blocking_pool(), [released = m_released] { released.wait_for(std::chrono::seconds(60)); });
    }
    ~BlockingPoolHeld() { release(); }
    void release()
    {
        if (!m_done)
            m_release.set_value();
        m_done = true;
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_done = false;
};

bool gone_within_bound(fs::path const& path)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(HeldRemovals, ARetiredFileGoesAfterTheLastReaderButNotInItsTime)
{
    test::TempDir dir;
    struct Case {
        std::string name;
        std::size_t readers;
    };
    std::vector<Case> const cases {
        { "no reader: removed at once", 0 },
        { "one reader", 1 },
        { "two readers", 2 },
    };
    for (auto const& c : cases) {
        std::vector<std::optional<StoreReaders>> readers(c.readers);
        for (auto& reader : readers)
            reader.emplace();
        auto const path = dir.path() / ("body-" + std::to_string(c.readers));
        std::ofstream(path) << "body";
        remove_when_unread(path, StoreKind::NoteBody);
        if (readers.empty()) {
            EXPECT_FALSE(fs::exists(path)) << c.name;
            continue;
        }
        BlockingPoolHeld pool_held;
        for (auto& reader : readers) {
            reader.reset();
            EXPECT_TRUE(fs::exists(path)) << c.name << ": the removal is left to the blocking pool";
        }
        pool_held.release();
        EXPECT_TRUE(gone_within_bound(path)) << c.name;
    }
}

} // namespace
} // namespace velmora::blob
