// How this machine's scheduler places a woken thread: the question behind
// the write benchmark's "read beside the writers" figure.
//
//   wake_placement <busy-cpu> <idle-cpu> <waker-cpu> [wakes]
//
// One thread spins on <busy-cpu> all along. A sleeper may run on <busy-cpu>
// or <idle-cpu>, and has last run on the busy one when it is woken, from
// <waker-cpu>, every millisecond: a request thread that last ran beside the
// database writer, while the server's other processor has nothing to do.
// Where processors share a cache the kernel looks for an idle one at the
// wake-up and the sleeper runs on <idle-cpu> at once. Where the machine
// shows no shared cache (some virtual machines), it mostly stays with the
// spinner and waits for the spinner's time slice to end. The sleeper is
// measured twice: with the default slice, and with the short slice the
// server's request threads ask for (core/thread_slice), which lets a woken
// thread cut in sooner where the kernel honours it.

#include "core/thread_slice.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool keep_to(std::initializer_list<int> cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

double percentile_ms(std::vector<Clock::duration> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * fraction));
    return std::chrono::duration<double, std::milli>(values[index]).count();
}

struct Placement {
    std::vector<Clock::duration> waits;
    std::vector<Clock::duration> stayed;
};

// One series of wakes, the sleeper with the default slice or with the
// server's short one. Returns nothing when the kernel offers no short slice.
std::optional<Placement> measure(int busy, int idle, int waker, int wakes, bool short_slice)
{
    std::atomic<bool> stop { false };
    std::atomic<bool> spinning { false };
    std::thread spinner([&] {
        if (!keep_to({ busy }))
            std::_Exit(3);
        spinning = true;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });

    // The wake-up is an atomic wait (a futex on Linux): the sleeper is off
    // every run queue until the waker's notify, as a pool thread is.
    std::atomic<int> turn { 0 };
    std::atomic<Clock::rep> woken_at { 0 };
    std::atomic<bool> refused { false };
    Placement placement;
    std::thread sleeper([&] {
        if (short_slice) {
            velmora::shorten_this_thread_slice();
            refused = !velmora::this_thread_slice();
        }
        for (int i = 1; i <= wakes; ++i) {
            // Run a little on the busy processor, so that it is where this
            // thread last ran, then allow both before sleeping.
            keep_to({ busy });
            auto const until = Clock::now() + std::chrono::microseconds(20);
            while (Clock::now() < until) {
            }
            keep_to({ busy, idle });
            turn.wait(2 * i - 2);
            auto const wait = Clock::now() - Clock::time_point(Clock::duration(woken_at.load()));
            placement.waits.push_back(wait);
            if (sched_getcpu() == busy)
                placement.stayed.push_back(wait);
            turn = 2 * i;
            turn.notify_one();
        }
    });

    std::thread waking([&] {
        if (!keep_to({ waker }))
            std::_Exit(3);
        while (!spinning.load())
            std::this_thread::yield();
        for (int i = 1; i <= wakes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            woken_at = Clock::now().time_since_epoch().count();
            turn = 2 * i - 1;
            turn.notify_one();
            turn.wait(2 * i - 1);
        }
    });
    waking.join();
    sleeper.join();
    stop = true;
    spinner.join();
    if (refused)
        return std::nullopt;
    return placement;
}

void report(char const* label, Placement const& placement, int wakes)
{
    std::printf("  %s: stayed beside the busy one %zu times (%.0f%%); wake to run p50 %.3f ms, p99 %.3f ms; when it stayed, p50 %.3f ms\n",
        label, placement.stayed.size(), 100.0 * static_cast<double>(placement.stayed.size()) / wakes, percentile_ms(placement.waits, 0.5),
        percentile_ms(placement.waits, 0.99), percentile_ms(placement.stayed, 0.5));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: wake_placement <busy-cpu> <idle-cpu> <waker-cpu> [wakes]\n");
        return 2;
    }
    int const busy = std::atoi(argv[1]);
    int const idle = std::atoi(argv[2]);
    int const waker = std::atoi(argv[3]);
    int const wakes = argc > 4 ? std::max(100, std::atoi(argv[4])) : 1000;
    // Each thread is kept to its processors below; one this process may not
    // use would end the run half way, so it is refused here with its number.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        CPU_ZERO(&allowed);
    for (int cpu : { busy, idle, waker }) {
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) {
            std::fprintf(stderr, "wake_placement: processor %d is not one this process may run on\n", cpu);
            return 2;
        }
    }
    if (busy == idle) {
        std::fprintf(stderr, "wake_placement: the busy and the idle processor must differ\n");
        return 2;
    }

    std::printf("wake placement: a thread that last ran beside a busy one, woken %d times with another processor idle "
                "(a kernel that looks for an idle processor at the wake-up moves it there, 0%%)\n",
        wakes);
    auto const plain = measure(busy, idle, waker, wakes, false);
    report("default time slice", *plain, wakes);
    if (auto const short_one = measure(busy, idle, waker, wakes, true))
        report("the request threads' short slice", *short_one, wakes);
    else
        std::printf("  the request threads' short slice: not offered by this kernel\n");
    return 0;
}
