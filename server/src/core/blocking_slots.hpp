#pragma once
// A fixed number of slots for heavy work on the blocking pool. A coroutine
// waits for a free slot without holding any thread, then runs its work on
// the pool; so a burst of requests queues here instead of filling the pool
// that backups and imports also need.

#include "core/blocking.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace velmora {

// Which waiters a freed slot goes to first.
enum class SlotPriority { First, Later };

class BlockingSlots {
public:
    // `slots` is at least 1.
    explicit BlockingSlots(std::size_t slots);
    BlockingSlots(BlockingSlots const&) = delete;
    BlockingSlots& operator=(BlockingSlots const&) = delete;

    std::size_t capacity() const { return m_capacity; }

    // Waits for a slot, runs `work` on the blocking pool, frees the slot
    // (also when `work` throws) and resumes on the caller's executor. A
    // freed slot goes to the oldest waiter of priority First, and to a
    // waiter of priority Later only when none of those waits.
    template<class Work>
    boost::asio::awaitable<std::invoke_result_t<Work>> run(Work work, SlotPriority priority = SlotPriority::First)
    {
        co_await acquire(priority);
        SlotHold hold(*this);
        auto running = run_blocking(std::move(work));
        co_return co_await std::move(running);
    }

private:
    class SlotHold {
    public:
        explicit SlotHold(BlockingSlots& slots)
            : m_slots(slots)
        {
        }
        ~SlotHold() { m_slots.release(); }
        SlotHold(SlotHold const&) = delete;
        SlotHold& operator=(SlotHold const&) = delete;

    private:
        BlockingSlots& m_slots;
    };

    boost::asio::awaitable<void> acquire(SlotPriority priority)
    {
        auto initiation = [this, priority](auto handler) {
            // Posting through a work-tracking executor keeps the waiter's
            // io_context running while it waits for a slot.
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                boost::asio::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            grant_or_queue([executor, shared]() {
                boost::asio::post(executor, [shared]() { (*shared)(); });
            }, priority);
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation, boost::asio::use_awaitable);
    }

    // Resumes `resume` now when a slot is free, else when one is released.
    void grant_or_queue(std::function<void()> resume, SlotPriority priority);
    // Hands the slot to the first waiter, or marks it free.
    void release();

    std::size_t const m_capacity;
    std::mutex m_mutex;
    std::size_t m_free;
    std::deque<std::function<void()>> m_waiters;
    std::deque<std::function<void()>> m_later_waiters;
};

} // namespace velmora
