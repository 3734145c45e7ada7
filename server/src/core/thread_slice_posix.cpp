#include "core/thread_slice.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace velmora {

namespace {

// The kernel's struct sched_attr (include/uapi/linux/sched/types.h); glibc
// has no wrapper for sched_getattr/sched_setattr before 2.41.
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    // For the normal class: the slice asked for in nanoseconds, 0 for the default.
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
    std::uint32_t utilization_min = 0;
    std::uint32_t utilization_max = 0;
};

// SCHED_FLAG_RESET_ON_FORK: threads made later start from the defaults.
constexpr std::uint64_t reset_on_fork = 0x01;

std::optional<SchedulingAttributes> this_thread_attributes()
{
    SchedulingAttributes attributes;
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0)
        return std::nullopt;
    return attributes;
}

} // namespace

void shorten_this_thread_slice()
{
    auto attributes = this_thread_attributes();
    if (!attributes || attributes->policy != SCHED_OTHER)
        return;
    // Every field is set again, niceness included: it is kept as read. The
    // threads this one makes start with the default slice again (the
    // blocking pool is made by whichever network thread first needs it).
    attributes->size = sizeof(SchedulingAttributes);
    attributes->flags = reset_on_fork;
    attributes->runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(short_thread_slice).count());
    static_cast<void>(::syscall(SYS_sched_setattr, 0, &*attributes, 0));
}

std::optional<std::chrono::nanoseconds> this_thread_slice()
{
    auto attributes = this_thread_attributes();
    if (!attributes || attributes->policy != SCHED_OTHER || attributes->runtime == 0)
        return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(attributes->runtime));
}

} // namespace velmora
