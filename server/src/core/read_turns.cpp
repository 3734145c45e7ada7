#include "core/read_turns.hpp"

#include <algorithm>

namespace velmora {

namespace {

// The token itself is never kept: a collision of two hashes only makes two
// sessions wait for each other.
std::size_t token_hash(std::string_view token)
{
    return std::hash<std::string_view> {}(token);
}

} // namespace

ReadTurns::ReadTurns(std::size_t per_caller)
    : m_per_caller(std::max<std::size_t>(per_caller, 1))
{
}

std::string ReadTurns::caller_of(std::string_view token) const
{
    auto const hash = token_hash(token);
    std::lock_guard lock(m_mutex);
    if (auto found = m_user_of_token.find(hash); found != m_user_of_token.end())
        return "user:" + found->second;
    return "token:" + std::to_string(hash);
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

bool ReadTurns::try_take(std::string const& caller)
{
    std::lock_guard lock(m_mutex);
    auto& entry = m_callers[caller];
    if (entry.held >= m_per_caller)
        return false;
    ++entry.held;
    return true;
}

void ReadTurns::wait_for_turn(std::string const& caller, std::function<void()> resume)
{
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_callers[caller];
        if (entry.held >= m_per_caller) {
            entry.waiting.push_back(std::move(resume));
            return;
        }
        ++entry.held;
    }
    resume();
}

void ReadTurns::give_back(std::string const& caller)
{
    std::function<void()> next;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_callers.find(caller);
        if (found == m_callers.end())
            return;
        auto& entry = found->second;
        if (entry.waiting.empty()) {
            if (--entry.held == 0)
                m_callers.erase(found);
            return;
        }
        // The turn passes straight to the oldest waiter; it is never free in between.
        next = std::move(entry.waiting.front());
        entry.waiting.pop_front();
    }
    next();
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
