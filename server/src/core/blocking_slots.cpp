/*
 * Shares a fixed number of slots among callbacks: grant_or_queue runs one at once or queues it,
 * and release hands the slot to the next, First waiters before later ones. Each callback that runs
 * owes one release.
 */
#include "core/blocking_slots.hpp"

#include <algorithm>

namespace velmora {

BlockingSlots::BlockingSlots(std::size_t slots)
    : m_capacity(std::max<std::size_t>(slots, 1))
    , m_free(m_capacity)
{
}

void BlockingSlots::grant_or_queue(std::function<void()> resume, SlotPriority priority)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_free == 0) {
            (priority == SlotPriority::First ? m_waiters : m_later_waiters).push_back(std::move(resume));
            return;
        }
        --m_free;
    }
    // Runs outside the lock, so a callback may call back into this object without deadlocking.
    resume();
}

void BlockingSlots::release()
{
    std::function<void()> next;
    {
        std::lock_guard lock(m_mutex);
        auto& waiters = m_waiters.empty() ? m_later_waiters : m_waiters;
        if (waiters.empty()) {
            ++m_free;
            return;
        }
        // The slot passes straight to the oldest waiter; it is never free in between.
        next = std::move(waiters.front());
        waiters.pop_front();
    }
    next();
}

} // namespace velmora
