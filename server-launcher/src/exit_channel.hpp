#pragma once
// An unbounded one-sender, one-receiver channel: the exit watcher of one
// server start tells the window that the server ended. The receiver learns
// when the sender is gone, so the window can let go of a spent channel.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::launcher {

template<class T>
class ChannelReceiver;

template<class T>
class ChannelSender;

template<class T>
struct ChannelShared {
    std::mutex mutex;
    std::deque<T> values;
    bool sender_alive = true;
    bool receiver_alive = true;
};

template<class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<ChannelShared<T>> shared)
        : m_shared(std::move(shared))
    {
    }
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&&) = delete;
    ~ChannelSender()
    {
        if (!m_shared)
            return;
        std::lock_guard lock(m_shared->mutex);
        m_shared->sender_alive = false;
    }

    // False when nobody listens any more; the value is then dropped.
    bool send(T value)
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->receiver_alive)
            return false;
        m_shared->values.push_back(std::move(value));
        return true;
    }

private:
    std::shared_ptr<ChannelShared<T>> m_shared;
};

template<class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<ChannelShared<T>> shared)
        : m_shared(std::move(shared))
    {
    }
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) = delete;
    ~ChannelReceiver()
    {
        if (!m_shared)
            return;
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiver_alive = false;
    }

    enum class Status { Value, Empty, Closed };
    struct Received {
        Status status;
        std::optional<T> value;
    };
    // Never waits. Closed: nothing is left and the sender is gone.
    Received try_receive()
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->values.empty()) {
            T value = std::move(m_shared->values.front());
            m_shared->values.pop_front();
            return { Status::Value, std::move(value) };
        }
        return { m_shared->sender_alive ? Status::Empty : Status::Closed, std::nullopt };
    }

private:
    std::shared_ptr<ChannelShared<T>> m_shared;
};

template<class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel()
{
    auto shared = std::make_shared<ChannelShared<T>>();
    return { ChannelSender<T>(shared), ChannelReceiver<T>(shared) };
}

} // namespace velmora::launcher
