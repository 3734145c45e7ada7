#include "core/blocking.hpp"
#include "core/processors.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmora {

// Linux keeps a niceness per thread. Raising it needs no privilege; should
// it fail, the thread stays as it was, which costs only fairness.
void lower_this_thread(int steps)
{
    auto const thread = static_cast<id_t>(::gettid());
    errno = 0;
    int const current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        static_cast<void>(::setpriority(PRIO_PROCESS, thread, std::min(19, current + steps)));
}

void idle_this_thread()
{
    sched_param const parameters {};
    if (::sched_setscheduler(0, SCHED_IDLE, &parameters) != 0)
        lower_this_thread(19);
}

std::size_t usable_processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace velmora
