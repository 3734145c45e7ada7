#include "core/blocking.hpp"
#include "core/processors.hpp"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace velmora {

// Windows has no niceness, only a few priorities a thread may take within
// its process's class. Any lowering is one step below normal (the steps
// asked for are Linux's niceness, which has no finer match here); a refusal
// leaves the thread as it was, which costs only fairness.
void lower_this_thread(int steps)
{
    if (steps > 0)
        static_cast<void>(::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
}

// The idle priority: the thread runs only when nothing else of normal or
// lowered priority wants the processor, as Linux's SCHED_IDLE.
void idle_this_thread()
{
    static_cast<void>(::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE));
}

std::size_t usable_processors()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace velmora
