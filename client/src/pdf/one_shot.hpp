#pragma once
// A one-shot channel: one sender, one receiver, at most one value. Sending
// never blocks; a value sent after the receiver has gone is handed back to
// be discarded. A sender dropped unsent closes the channel, which the
// receiver sees as Closed rather than waiting on.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::pdf {

template<class T>
class OneShotSender;
template<class T>
class OneShotReceiver;

namespace detail {

template<class T>
struct OneShotState {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};

} // namespace detail

template<class T>
class OneShotSender {
public:
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept
    {
        close();
        m_state = std::move(other.m_state);
        return *this;
    }
    ~OneShotSender() { close(); }

    // False (and the value dropped) when the receiver has gone or this
    // sender was used already.
    bool send(T value) &&
    {
        auto state = std::move(m_state);
        if (!state)
            return false;
        std::lock_guard guard(state->lock);
        state->sender_gone = true;
        if (state->receiver_gone)
            return false;
        state->value = std::move(value);
        state->changed.notify_all();
        return true;
    }

private:
    template<class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state))
    {
    }
    void close()
    {
        if (!m_state)
            return;
        std::lock_guard guard(m_state->lock);
        m_state->sender_gone = true;
        m_state->changed.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template<class T>
struct Received {
    enum class Kind { Value, Closed, TimedOut };
    Kind kind;
    std::optional<T> value;
};

template<class T>
class OneShotReceiver {
public:
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) = delete;
    ~OneShotReceiver()
    {
        if (!m_state)
            return;
        std::lock_guard guard(m_state->lock);
        m_state->receiver_gone = true;
        m_state->value.reset();
    }

    // Waits without a limit for the value or the sender's end.
    Received<T> wait()
    {
        std::unique_lock guard(m_state->lock);
        m_state->changed.wait(guard, [&] { return m_state->value || m_state->sender_gone; });
        return take();
    }
    Received<T> wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(m_state->lock);
        if (!m_state->changed.wait_for(guard, limit, [&] { return m_state->value || m_state->sender_gone; }))
            return { Received<T>::Kind::TimedOut, std::nullopt };
        return take();
    }

private:
    template<class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state))
    {
    }
    Received<T> take()
    {
        if (!m_state->value)
            return { Received<T>::Kind::Closed, std::nullopt };
        return { Received<T>::Kind::Value, std::exchange(m_state->value, std::nullopt) };
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template<class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot()
{
    auto state = std::make_shared<detail::OneShotState<T>>();
    return { OneShotSender<T>(state), OneShotReceiver<T>(state) };
}

} // namespace velmora::pdf
