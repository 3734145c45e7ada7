#include "core/blocking.hpp"
#include "core/note_change_pool.hpp"
#include "core/processors.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// How much lower than the network threads the blocking pool's threads run.
// Its work is long by nature (a page of forms written out, a search, a note
// body's flush, a backup) and one user can keep several of its threads
// busy; the threads that take requests, check sessions and read short
// answers go first on a busy processor, so such a burst takes its time from
// itself and not from everyone else's answers. On a free processor a lower
// priority costs nothing.
constexpr int blocking_pool_niceness = 5;

boost::asio::thread_pool& lowered(boost::asio::thread_pool& pool, std::size_t threads)
{
    on_each_thread(pool, threads, [] { lower_this_thread(blocking_pool_niceness); });
    return pool;
}

} // namespace

void on_each_thread(boost::asio::thread_pool& pool, std::size_t threads, void (*setup)())
{
    // Each task holds its thread until all have run, so no thread takes two.
    // A mutex and a condition rather than std::latch: MinGW's libstdc++ 12
    // builds the latch's wait on a waiter pool that can miss the last
    // arrival's wake-up, which left the first sign-in on Windows waiting
    // for ever. Shared with the tasks: the caller may go on while the last
    // of them still wakes.
    struct Arrivals {
        std::mutex mutex;
        std::condition_variable all_in;
        std::size_t waiting_for;
    };
    auto arrivals = std::make_shared<Arrivals>();
    arrivals->waiting_for = threads;
    for (std::size_t i = 0; i < threads; ++i) {
        boost::asio::post(pool, [arrivals, setup] {
            setup();
            std::unique_lock lock(arrivals->mutex);
            if (--arrivals->waiting_for == 0)
                arrivals->all_in.notify_all();
            else
                arrivals->all_in.wait(lock, [&] { return arrivals->waiting_for == 0; });
        });
    }
    std::unique_lock lock(arrivals->mutex);
    arrivals->all_in.wait(lock, [&] { return arrivals->waiting_for == 0; });
}

namespace {

struct Pools {
    // Enough threads that a long backup or import does not hold up password
    // checks; those limit themselves to one per hardware thread.
    std::size_t threads = std::max(4u, std::thread::hardware_concurrency() * 2);
    // Made before any thread is lowered, by the thread that first asks for a
    // pool: a network thread or main, never one of the lowered ones (they
    // only exist afterwards). A thread starts at its maker's niceness and,
    // without privilege, can never get back below it.
    boost::asio::thread_pool writer_holding { 1 };
    boost::asio::thread_pool blocking { threads };
    std::size_t change_threads = usable_processors();
    boost::asio::thread_pool note_changes { change_threads };
};

Pools& pools()
{
    static Pools made;
    static boost::asio::thread_pool& ready = lowered(made.blocking, made.threads);
    static boost::asio::thread_pool& changes_ready = lowered(made.note_changes, made.change_threads);
    static_cast<void>(ready);
    static_cast<void>(changes_ready);
    return made;
}

} // namespace

boost::asio::thread_pool& blocking_pool()
{
    return pools().blocking;
}

boost::asio::thread_pool& writer_holding_pool()
{
    return pools().writer_holding;
}

boost::asio::thread_pool& note_change_pool()
{
    return pools().note_changes;
}

std::size_t note_change_threads()
{
    return pools().change_threads;
}

} // namespace velmora
