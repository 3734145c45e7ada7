// Removals held back while someone reads the store: a retired file stays
// while any reader lives and goes once the last one has, but not in the
// last reader's own time (a request about to answer, on a network thread).

#include "blob/held_removals.hpp"
#include "core/blocking.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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

// Removals in a folder as the kernel reports them (inotify). Made before the
// removal may happen, so none is missed; `gone_within_bound` then waits for
// the events, not for a guessed time.
class FolderRemovals {
public:
    explicit FolderRemovals(fs::path const& folder)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_DELETE), 0);
    }
    ~FolderRemovals()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderRemovals(FolderRemovals const&) = delete;
    FolderRemovals& operator=(FolderRemovals const&) = delete;

    bool gone_within_bound(fs::path const& path)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fs::exists(path)) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd events { m_fd, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&events, 1, static_cast<int>(left.count())) <= 0)
                return !fs::exists(path);
            // The events only wake the wait; the file's absence is the answer.
            std::array<char, 4096> drained {};
            while (::read(m_fd, drained.data(), drained.size()) > 0) {
            }
        }
        return true;
    }

private:
    int m_fd;
};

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
        FolderRemovals removals(dir.path());
        BlockingPoolHeld pool_held;
        for (auto& reader : readers) {
            reader.reset();
            EXPECT_TRUE(fs::exists(path)) << c.name << ": the removal is left to the blocking pool";
        }
        pool_held.release();
        EXPECT_TRUE(removals.gone_within_bound(path)) << c.name;
    }
}

} // namespace
} // namespace velmora::blob
