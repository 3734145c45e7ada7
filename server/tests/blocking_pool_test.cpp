// The blocking pool yields the processor to the network threads: its long
// work (form lists, searches, body flushes) must not take a busy
// processor's time from everyone's short answers. Its one writer-holding
// thread does not: every user's change waits for what runs there. The note
// change pool yields as the blocking pool does, with one thread per
// processor the server may run on.

#include "core/blocking.hpp"
#include "core/note_change_pool.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmora {
namespace {

int niceness_of_this_thread()
{
    errno = 0;
    int const nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(errno, 0);
    return nice;
}

TEST(BlockingPool, EveryThreadRunsNicerThanTheThreadsThatServeRequests)
{
    int const ours = niceness_of_this_thread();
    // Many more tasks than the pool has threads, spread over them as they come free.
    constexpr std::size_t tasks = 256;
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> seen;
    for (std::size_t i = 0; i < tasks; ++i) {
        boost::asio::post(blocking_pool(), [&] {
            int const nice = niceness_of_this_thread();
            std::lock_guard lock(mutex);
            seen.push_back(nice);
            done.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() == tasks; }));
    int const expected = std::min(19, ours + 5);
    EXPECT_EQ(static_cast<std::size_t>(std::count(seen.begin(), seen.end(), expected)), tasks) << "our niceness " << ours;
    // Our own thread (a network thread's stand-in) is left as it was.
    EXPECT_EQ(niceness_of_this_thread(), ours);
}

TEST(BlockingPool, ItsWriterHoldingThreadRunsAsTheThreadsThatServeRequestsWhoeverAsksFirst)
{
    // Run alone (as CTest runs each test), this asks for the writer-holding
    // thread first from a lowered thread, where a thread made on demand
    // would start lowered and could never get back up.
    int const ours = niceness_of_this_thread();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> asking;
    std::optional<int> holding;
    boost::asio::post(blocking_pool(), [&] {
        {
            std::lock_guard lock(mutex);
            asking = niceness_of_this_thread();
        }
        boost::asio::post(writer_holding_pool(), [&] {
            std::lock_guard lock(mutex);
            holding = niceness_of_this_thread();
            done.notify_all();
        });
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return holding.has_value(); }));
    EXPECT_EQ(*asking, std::min(19, ours + 5));
    EXPECT_EQ(*holding, ours);
}

TEST(NoteChangePool, HasOneThreadPerProcessorTheServerMayRunOnEachAsNiceAsTheBlockingPool)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    auto const processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    ASSERT_EQ(note_change_threads(), processors);

    // As many tasks as processors, each staying until all have started: they
    // only all start when the pool has a thread for each. The tasks share
    // their state and are waited for, so none touches it after the test.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<pid_t> threads;
        std::vector<int> seen;
        std::size_t finished = 0;
        bool release = false;
    };
    auto const shared = std::make_shared<Shared>();
    int const ours = niceness_of_this_thread();
    for (std::size_t i = 0; i < processors; ++i) {
        boost::asio::post(note_change_pool(), [shared] {
            std::unique_lock lock(shared->mutex);
            shared->threads.insert(::gettid());
            shared->seen.push_back(niceness_of_this_thread());
            shared->changed.notify_all();
            shared->changed.wait_for(lock, std::chrono::seconds(60), [&] { return shared->release; });
            ++shared->finished;
            shared->changed.notify_all();
        });
    }
    std::unique_lock lock(shared->mutex);
    bool const all_started = shared->changed.wait_for(lock, std::chrono::seconds(60), [&] { return shared->seen.size() == processors; });
    shared->release = true;
    shared->changed.notify_all();
    bool const all_finished = shared->changed.wait_for(lock, std::chrono::seconds(60), [&] { return shared->finished == shared->seen.size(); });
    ASSERT_TRUE(all_started) << shared->seen.size() << " of " << processors << " tasks started";
    EXPECT_TRUE(all_finished);
    EXPECT_EQ(shared->threads.size(), processors);
    int const expected = std::min(19, ours + 5);
    EXPECT_EQ(static_cast<std::size_t>(std::count(shared->seen.begin(), shared->seen.end(), expected)), processors) << "our niceness " << ours;
}

} // namespace
} // namespace velmora
