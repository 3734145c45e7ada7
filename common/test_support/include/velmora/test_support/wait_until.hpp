#pragma once
// A bounded wait for a condition, for tests on every platform: a busy
// machine is slower than the one a test was written on, so tests wait for
// what they need to see, never for a fixed time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace velmora::test {

// Asks `condition` until it holds or `limit` passes; says which. What it
// watches (a file, a window, another process) offers nothing to wait on, so
// it is asked again at the next poll, and a poll never passes the deadline.
inline bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    constexpr auto poll = std::chrono::milliseconds(20);
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_until(std::min(now + poll, deadline));
    }
    return true;
}

} // namespace velmora::test
