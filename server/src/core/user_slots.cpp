/*
 * Shares a limited number of slots among users, serving those without a heavy mark first.
 * grant_or_queue takes a free slot and runs the callback at once, or queues the callback; release
 * hands the slot to a waiter or counts it free again, so each grant needs one release with the
 * same lane. One mutex guards the counts, queues and marks, and callbacks run after it is
 * unlocked.
 */
#include "core/user_slots.hpp"

#include <algorithm>

namespace velmora {

// The shared count is one less than the slots, and 0 or 1 is taken as 2, so heavy users, who get
// shared slots only, still have one.
UserSlots::UserSlots(std::size_t slots, std::chrono::milliseconds light_budget, std::chrono::seconds heavy_memory)
    : m_light_budget(light_budget)
    , m_heavy_memory(heavy_memory)
    , m_free_shared(std::max<std::size_t>(slots, 2) - 1)
{
}

// The caller must hold m_mutex: a mark that has run out is erased here, so even a question may
// change the map.
bool UserSlots::is_heavy_locked(std::string_view user, Clock::time_point now)
{
    auto found = m_heavy_since.find(std::string(user));
    if (found == m_heavy_since.end())
        return false;
    if (now - found->second < m_heavy_memory)
        return true;
    m_heavy_since.erase(found);
    return false;
}

bool UserSlots::is_heavy(std::string_view user, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    return is_heavy_locked(user, now);
}

void UserSlots::mark_heavy(std::string_view user, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Only a new user makes the map grow; renewing a mark replaces its own entry and needs no
    // room.
    if (m_heavy_since.size() >= max_heavy_users && !m_heavy_since.contains(std::string(user))) {
        std::erase_if(m_heavy_since, [&](auto const& entry) { return now - entry.second >= m_heavy_memory; });
        // Still full: the oldest mark goes.
        if (m_heavy_since.size() >= max_heavy_users) {
            auto oldest = std::min_element(m_heavy_since.begin(), m_heavy_since.end(),
                [](auto const& left, auto const& right) { return left.second < right.second; });
            m_heavy_since.erase(oldest);
        }
    }
    m_heavy_since[std::string(user)] = now;
}

void UserSlots::grant_or_queue(std::string const& user, Resume resume)
{
    Lane lane;
    {
        std::lock_guard lock(m_mutex);
        bool const heavy = is_heavy_locked(user, Clock::now());
        // Users in good standing take the kept slot first, which leaves the shared ones for heavy
        // users.
        if (!heavy && m_free_kept > 0) {
            --m_free_kept;
            lane = Lane::Kept;
        } else if (m_free_shared > 0) {
            --m_free_shared;
            lane = Lane::Shared;
        } else {
            (heavy ? m_heavy_waiters : m_light_waiters).push_back(std::move(resume));
            return;
        }
    }
    // Run unlocked, because a callback that finishes at once and calls release would need the
    // mutex this thread still held.
    resume(lane);
}

void UserSlots::release(Lane lane)
{
    Resume next;
    {
        std::lock_guard lock(m_mutex);
        // The kept slot only ever passes to users in good standing; a
        // shared one to them first. A slot passes straight to its waiter.
        auto* waiters = !m_light_waiters.empty() ? &m_light_waiters : (lane == Lane::Shared && !m_heavy_waiters.empty() ? &m_heavy_waiters : nullptr);
        // With only heavy users waiting, a kept slot goes back to its count and they wait on.
        if (!waiters) {
            ++(lane == Lane::Kept ? m_free_kept : m_free_shared);
            return;
        }
        // The free counts stay untouched in a handover, so no newcomer can take the slot before
        // the waiter.
        next = std::move(waiters->front());
        waiters->pop_front();
    }
    next(lane);
}

std::size_t UserSlots::free_kept() const
{
    std::lock_guard lock(m_mutex);
    return m_free_kept;
}

std::size_t UserSlots::free_shared() const
{
    std::lock_guard lock(m_mutex);
    return m_free_shared;
}

std::size_t UserSlots::waiting_light() const
{
    std::lock_guard lock(m_mutex);
    return m_light_waiters.size();
}

std::size_t UserSlots::waiting_heavy() const
{
    std::lock_guard lock(m_mutex);
    return m_heavy_waiters.size();
}

} // namespace velmora
