#pragma once
// A completion body that runs at most once: the first call takes it out, and
// later calls (WebKit's "finished" after "failed", a second Invoke) find
// nothing. The body runs outside the lock, so it may take other locks.

#include <functional>
#include <mutex>
#include <utility>

namespace velmora::pdf {

template<class... Args>
class RunOnce {
public:
    explicit RunOnce(std::function<void(Args...)> body)
        : m_body(std::move(body))
    {
    }

    // True when this call ran the body.
    bool operator()(Args... args)
    {
        std::function<void(Args...)> body;
        {
            std::lock_guard guard(m_lock);
            body = std::exchange(m_body, nullptr);
        }
        if (!body)
            return false;
        body(std::forward<Args>(args)...);
        return true;
    }

private:
    std::mutex m_lock;
    std::function<void(Args...)> m_body;
};

} // namespace velmora::pdf
