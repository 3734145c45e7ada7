/*
 * Counts reads per caller and queues the excess as callbacks. A session token becomes a caller key
 * through the table that learn() and forget() keep; the key takes a turn through try_take() or
 * wait_for_turn() and returns it through give_back(), which may hand it on. One mutex guards both
 * maps, and callbacks run only after it is released.
 */
#include "core/read_turns.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

// The token itself is never kept: a collision of two hashes only makes two
// sessions wait for each other.
std::size_t token_hash(std::string_view token)
{
    return std::hash<std::string_view> {}(token);
}

} // namespace

// `m_alone` is computed from `m_per_caller`, so it must stay declared after it. With a limit of
// zero, a read would queue while no turn is held whose return could wake it.
ReadTurns::ReadTurns(std::size_t per_caller, std::size_t alone)
    : m_per_caller(std::max<std::size_t>(per_caller, 1))
    , m_alone(std::max(alone, m_per_caller))
{
}

std::size_t ReadTurns::limit_for(std::string const& caller) const
{
    // Counts the caller's own entry, so both takers insert it before asking.
    bool const alone = m_callers.size() == 1 && m_callers.begin()->first == caller;
    return alone ? m_alone : m_per_caller;
}

std::vector<std::function<void()>> ReadTurns::starts_for_lone_caller()
{
    std::vector<std::function<void()>> starts;
    if (m_callers.size() != 1)
        return starts;
    auto& entry = m_callers.begin()->second;
    while (!entry.waiting.empty() && entry.held < m_alone) {
        ++entry.held;
        starts.push_back(std::move(entry.waiting.front()));
        entry.waiting.pop_front();
    }
    return starts;
}

std::string ReadTurns::caller_of(std::string_view token) const
{
    if (auto user = user_of(token))
        return "user:" + *user;
    return "token:" + std::to_string(token_hash(token));
}

void ReadTurns::learn(std::string_view token, std::string_view user_id)
{
    auto const hash = token_hash(token);
    std::lock_guard lock(m_mutex);
    if (auto found = m_user_of_token.find(hash); found != m_user_of_token.end()) {
        if (found->second != user_id)
            found->second = std::string(user_id);
        return;
    }
    if (m_user_of_token.size() >= max_known_tokens)
        m_user_of_token.clear();
    m_user_of_token.emplace(hash, std::string(user_id));
}

std::optional<std::string> ReadTurns::user_of(std::string_view token) const
{
    auto const hash = token_hash(token);
    std::lock_guard lock(m_mutex);
    if (auto found = m_user_of_token.find(hash); found != m_user_of_token.end())
        return found->second;
    return std::nullopt;
}

void ReadTurns::forget(std::string_view token)
{
    auto const hash = token_hash(token);
    std::lock_guard lock(m_mutex);
    m_user_of_token.erase(hash);
}

bool ReadTurns::try_take(std::string const& caller)
{
    std::lock_guard lock(m_mutex);
    auto& entry = m_callers[caller];
    if (entry.held >= limit_for(caller))
        return false;
    ++entry.held;
    return true;
}

void ReadTurns::wait_for_turn(std::string const& caller, std::function<void()> resume)
{
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_callers[caller];
        // Checked again under the lock: a turn may have come back since try_take() refused, and
        // queueing regardless could leave nobody to wake this read.
        if (entry.held >= limit_for(caller)) {
            entry.waiting.push_back(std::move(resume));
            return;
        }
        ++entry.held;
    }
    resume();
}

// `caller` must be the key the turn was taken under; learn() may have changed what caller_of()
// answers since.
void ReadTurns::give_back(std::string const& caller)
{
    std::vector<std::function<void()>> starts;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_callers.find(caller);
        if (found == m_callers.end())
            return;
        auto& entry = found->second;
        // The turn passes straight to the oldest waiter, never free in
        // between, unless the caller holds more than it may now (it was
        // alone when it took them).
        if (!entry.waiting.empty() && entry.held <= limit_for(caller)) {
            // `held` stays unchanged, as the turn only changes hands. With limits 2 and 3, a
            // caller holding 3 when another arrives first drops to 2 below, its waiters still
            // queued; its next return finds 2 <= 2 and passes the turn on.
            starts.push_back(std::move(entry.waiting.front()));
            entry.waiting.pop_front();
        } else if (--entry.held == 0) {
            m_callers.erase(found);
            starts = starts_for_lone_caller();
        }
    }
    // Run outside the lock: a start may end its turn at once, which locks this non-recursive mutex
    // again.
    for (auto& start : starts)
        start();
}

std::size_t ReadTurns::held(std::string_view caller) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_callers.find(std::string(caller));
    return found == m_callers.end() ? 0 : found->second.held;
}

std::size_t ReadTurns::waiting(std::string_view caller) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_callers.find(std::string(caller));
    return found == m_callers.end() ? 0 : found->second.waiting.size();
}

} // namespace velmora
