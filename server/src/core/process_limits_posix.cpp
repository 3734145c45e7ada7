/*
 * Raises the soft descriptor limit to the hard one, which needs no privilege, and trims glibc's
 * heap on request; with another C library the trim does nothing.
 */
#include "core/process_limits.hpp"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora {

std::optional<DescriptorLimit> raise_descriptor_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    auto const before = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised { limit.rlim_max, limit.rlim_max };
        // A refused raise leaves `limit` as read, so both reported values are equal.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return DescriptorLimit { static_cast<std::uint64_t>(before), static_cast<std::uint64_t>(limit.rlim_cur) };
}

void give_back_freed_heap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace velmora
