#pragma once
// The time slice a thread asks the scheduler for. Under many writers the
// server's processors are busy most of the time, and a note read crosses
// from a network thread to a reader and back: each crossing wakes a thread
// onto a busy processor. With the default slice (a few milliseconds on
// Linux's EEVDF scheduler) the thread already running keeps the processor
// until its slice is used up, and the woken one waits; a thread that asks
// for a shorter slice than the running one's takes the processor as soon as
// it wakes, and gives it back sooner. The threads a read passes through ask
// for the shortest slice; the long work (the writer, the blocking pool)
// keeps the default one, so the reads go before it.

#include <chrono>
#include <optional>

namespace velmora {

// The slice the read path's threads ask for: the least Linux accepts.
constexpr std::chrono::microseconds short_thread_slice { 100 };

// Has the calling thread ask for `short_thread_slice`, keeping its
// scheduling class and niceness; threads it makes afterwards start with
// the default slice. Only threads of the normal class ask: an idle-class
// thread stays as it is. Kernels without custom slices (before
// 6.12) ignore the request, and a refusal leaves the thread as it was.
void shorten_this_thread_slice();

// The slice the calling thread runs with as the kernel reports it (the
// default one until it asks); nothing where the kernel reports none or the
// thread is not of the normal class (tests).
std::optional<std::chrono::nanoseconds> this_thread_slice();

} // namespace velmora
