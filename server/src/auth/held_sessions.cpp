/*
 * Keeps sessions in a deque under one mutex, with new ones added at the back so that the front is
 * the oldest. Lookups skip expired entries, and keep() removes them before it makes room. The
 * methods that change the set also move a counter while they hold the lock.
 */
#include "auth/held_sessions.hpp"

#include <algorithm>

namespace velmora {

std::optional<HeldSession> HeldSessions::find(std::string_view key, std::chrono::system_clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    for (auto const& session : m_sessions) {
        // A session still counts at the very instant it expires; keep() erases only those strictly
        // before now, so the two agree.
        if (session.key == key && session.expires_at >= now)
            return session;
    }
    return std::nullopt;
}

std::vector<std::string> HeldSessions::keep(HeldSession session, std::size_t max_per_user)
{
    std::vector<std::string> ended;
    std::lock_guard lock(m_mutex);
    auto const now = std::chrono::system_clock::now();
    // Expired ones first: they authenticate nobody.
    std::erase_if(m_sessions, [&](HeldSession const& held) { return held.expires_at < now; });
    auto const of_user = static_cast<std::size_t>(std::count_if(m_sessions.begin(), m_sessions.end(),
        [&](HeldSession const& held) { return held.user_id == session.user_id; }));
    // Counts the new session too: with 3 held and a limit of 3, 3 + 1 - 3 = 1 must go. The
    // comparison comes first because the unsigned subtraction would wrap below the limit.
    auto to_end = of_user + 1 > max_per_user ? of_user + 1 - max_per_user : 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end() && to_end > 0;) {
        if (it->user_id == session.user_id) {
            ended.push_back(std::move(it->key));
            it = m_sessions.erase(it);
            --to_end;
        } else {
            ++it;
        }
    }
    // Runs after the user's own surplus is gone, so other users' sessions are dropped only if the
    // set is still full. Stopping below max_sessions leaves room for the new one.
    while (m_sessions.size() >= max_sessions) {
        ended.push_back(std::move(m_sessions.front().key));
        m_sessions.pop_front();
    }
    m_sessions.push_back(std::move(session));
    m_changes.fetch_add(1);
    return ended;
}

bool HeldSessions::end(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    bool const ended = std::erase_if(m_sessions, [&](HeldSession const& held) { return held.key == key; }) > 0;
    // Moves even when no session matched, so a changed count does not prove that one ended.
    m_changes.fetch_add(1);
    return ended;
}

std::vector<std::string> HeldSessions::end_user(std::string_view user_id)
{
    std::vector<std::string> ended;
    std::lock_guard lock(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->user_id == user_id) {
            // The key is moved out just before its entry is erased, so no emptied key stays in the
            // set.
            ended.push_back(std::move(it->key));
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    m_changes.fetch_add(1);
    return ended;
}

HeldSessions& held_sessions()
{
    // Built on the first call; the language makes that initialization safe between threads.
    static HeldSessions sessions;
    return sessions;
}

bool HeldSessions::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.empty();
}

} // namespace velmora
