/*
 * Throttles string keys in two ways: FailureWindow keeps the times of recent failures, and
 * RateBuckets keeps tokens that refill with time. With FailureWindow, asking and recording are
 * separate calls, while RateBuckets::take decides and charges in one. Each object guards its map
 * with its own mutex. Nothing cleans up in the background: stale state goes only when a later call
 * touches its key or finds the map full.
 */
#include "core/attempt_limits.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

FailureWindow::FailureWindow(std::size_t max_failures, std::chrono::seconds window, std::size_t max_keys)
    : m_max_failures(max_failures)
    , m_window(window)
    , m_max_keys(max_keys)
{
}

void FailureWindow::expire(std::deque<Clock::time_point>& failures, Clock::time_point now) const
{
    // Times are appended in call order, so the scan stops at the first one still inside. A failure
    // exactly m_window old is already out.
    while (!failures.empty() && now - failures.front() >= m_window)
        failures.pop_front();
}

void FailureWindow::prune(Clock::time_point now)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        expire(it->second, now);
        it = it->second.empty() ? m_failures.erase(it) : std::next(it);
    }
}

std::optional<std::chrono::seconds> FailureWindow::refused_for(std::string_view key, Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    auto found = m_failures.find(std::string(key));
    if (found == m_failures.end())
        return std::nullopt;
    auto& failures = found->second;
    expire(failures, now);
    if (failures.size() < m_max_failures)
        return std::nullopt;
    // The oldest failure that keeps the count at the limit leaves the window then.
    auto const frees_at = failures[failures.size() - m_max_failures] + m_window;
    // Rounded up so that a caller who waits this long does not return too early: 47.7 s left
    // becomes 48.
    auto const wait = std::chrono::ceil<std::chrono::seconds>(frees_at - now);
    return std::max(wait, std::chrono::seconds(1));
}

bool FailureWindow::has_failures(std::string_view key, Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    auto found = m_failures.find(std::string(key));
    if (found == m_failures.end())
        return false;
    // This can leave an empty deque in the map, so a key's presence alone does not mean it has
    // failures.
    expire(found->second, now);
    return !found->second.empty();
}

void FailureWindow::record_failure(std::string_view key, Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    auto found = m_failures.find(std::string(key));
    if (found == m_failures.end()) {
        if (m_failures.size() >= m_max_keys)
            prune(now);
        // Still full: every remembered key failed within the window. The new
        // one is not remembered; the keys already refused stay refused.
        if (m_failures.size() >= m_max_keys)
            return;
        found = m_failures.emplace(std::string(key), std::deque<Clock::time_point> {}).first;
    }
    auto& failures = found->second;
    expire(failures, now);
    // A failure recorded at the limit pushes the release later. With a limit of 2 and a 60 s
    // window, failures at 0, 10 and 20 keep 10 and 20, so the key is refused until 70, not 60.
    failures.push_back(now);
    // More than the limit is never needed to answer refused_for.
    while (failures.size() > m_max_failures)
        failures.pop_front();
}

void FailureWindow::forget(std::string_view key)
{
    std::lock_guard guard(m_lock);
    m_failures.erase(std::string(key));
}

RateBuckets::RateBuckets(double rate_per_second, double burst, std::size_t max_keys)
    : m_rate(rate_per_second)
    , m_burst(burst)
    , m_max_keys(max_keys)
{
}

bool RateBuckets::take(std::string_view key, Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    auto found = m_buckets.find(std::string(key));
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= m_max_keys) {
            // Full buckets remember nothing a fresh one would not.
            std::erase_if(m_buckets, [&](auto const& entry) {
                auto const& bucket = entry.second;
                return bucket.tokens + std::chrono::duration<double>(now - bucket.filled_at).count() * m_rate >= m_burst;
            });
        }
        if (m_buckets.size() >= m_max_keys)
            return false;
        found = m_buckets.emplace(std::string(key), Bucket { m_burst, now }).first;
    }
    auto& bucket = found->second;
    auto const elapsed = std::chrono::duration<double>(now - bucket.filled_at).count();
    bucket.tokens = std::min(m_burst, bucket.tokens + std::max(0.0, elapsed) * m_rate);
    // Moved on even when the take is refused, because the partial refill is already in tokens. At
    // 0.5 tokens a second, an empty bucket asked after 1 s holds 0.5 and refuses; after 2 s it
    // holds 1 and passes.
    bucket.filled_at = now;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

} // namespace velmora
