#pragma once
// A bounded wait for a condition, for tests on every platform: a busy
// machine is slower than the one a test was written on, so tests wait for
// what they need to see, never for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::test {

// Polls `condition` every 20 ms until it holds or `limit` passes; says which.
inline bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace velmora::test
