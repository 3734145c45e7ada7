// The threads a note read passes through ask for a short time slice
// without losing their class or niceness, and the threads they make start
// from the default slice: the blocking pool, made by a network thread,
// must not go before the reads.

#include "core/blocking.hpp"
#include "core/thread_slice.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmora {
namespace {

struct ThreadState {
    int policy = -1;
    int niceness = 0;
    std::optional<std::chrono::nanoseconds> slice;
};

ThreadState this_thread_state()
{
    ThreadState state;
    // The class alone: threads made later are not this one's concern here.
    state.policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    errno = 0;
    state.niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(errno, 0);
    state.slice = this_thread_slice();
    return state;
}

// Runs `fn` on a fresh thread, so no case changes the test's own thread.
void on_new_thread(std::function<void()> const& fn)
{
    std::thread thread(fn);
    thread.join();
}

TEST(ThreadSlice, ShortensOnlyTheSliceAndOnlyOfNormalThreads)
{
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool shortened;
    };
    std::vector<Case> const cases {
        { "a thread as made", [] {}, true },
        { "a lowered thread keeps its niceness", [] { lower_this_thread(5); }, true },
        { "an idle-class thread stays idle", [] { idle_this_thread(); }, false },
    };
    for (auto const& c : cases) {
        on_new_thread([&] {
            c.prepare();
            auto const before = this_thread_state();
            shorten_this_thread_slice();
            auto const after = this_thread_state();
            EXPECT_EQ(after.policy, before.policy) << c.name;
            EXPECT_EQ(after.niceness, before.niceness) << c.name;
            if (!c.shortened) {
                EXPECT_EQ(after.slice, before.slice) << c.name;
                return;
            }
            // A kernel without custom slices reports none: nothing more to see.
            if (before.slice)
                EXPECT_EQ(after.slice, std::chrono::nanoseconds(short_thread_slice)) << c.name;
        });
    }
}

TEST(ThreadSlice, ThreadsMadeAfterwardsStartWithTheDefaultSlice)
{
    on_new_thread([] {
        auto const as_made = this_thread_state();
        if (!as_made.slice)
            GTEST_SKIP() << "the kernel reports no slices";
        shorten_this_thread_slice();
        ASSERT_EQ(this_thread_slice(), std::chrono::nanoseconds(short_thread_slice));
        std::optional<std::chrono::nanoseconds> child_slice;
        on_new_thread([&] { child_slice = this_thread_slice(); });
        EXPECT_EQ(child_slice, as_made.slice);
    });
}

} // namespace
} // namespace velmora
