#pragma once
// A few slots for work whose cost shows only while it runs (a search),
// shared between users so that those whose work ran long lately cannot
// keep everyone else waiting. One slot is kept for users in good standing;
// a user whose work ran past `light_budget` (a "heavy" user) may use only
// the others until `heavy_memory` has passed since. Work in the kept slot
// is meant to be stopped by its caller at `light_budget` and taken again
// as heavy, so the kept slot is never held longer than that.
//
// So however many users loop on costly work, a user in good standing waits
// at most about one budget for a slot; heavy users take turns at the other
// slots in the order they came (each of them holds at most one waiter when
// the caller replaces a user's older work, as the search does).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmora {

class UserSlots {
public:
    using Clock = std::chrono::steady_clock;

    // The kept slot, or one of the others.
    enum class Lane { Kept, Shared };

    // Users remembered as heavy; past this the oldest marks are dropped
    // first (a forgotten user counts as in good standing again).
    static constexpr std::size_t max_heavy_users = 4096;

    // `slots` is at least 2: one kept, the rest shared.
    UserSlots(std::size_t slots, std::chrono::milliseconds light_budget, std::chrono::seconds heavy_memory);
    UserSlots(UserSlots const&) = delete;
    UserSlots& operator=(UserSlots const&) = delete;

    std::chrono::milliseconds light_budget() const { return m_light_budget; }

    // A slot held: given back (to the next waiter it may go to) when destroyed.
    class Hold {
    public:
        Hold() = default;
        Hold(UserSlots& slots, Lane lane)
            : m_slots(&slots)
            , m_lane(lane)
        {
        }
        Hold(Hold&& other) noexcept
            : m_slots(std::exchange(other.m_slots, nullptr))
            , m_lane(other.m_lane)
        {
        }
        Hold& operator=(Hold&& other) noexcept
        {
            if (this != &other) {
                reset();
                m_slots = std::exchange(other.m_slots, nullptr);
                m_lane = other.m_lane;
            }
            return *this;
        }
        Hold(Hold const&) = delete;
        ~Hold() { reset(); }
        Lane lane() const { return m_lane; }
        // Gives the slot back now.
        void reset()
        {
            if (m_slots)
                std::exchange(m_slots, nullptr)->release(m_lane);
        }

    private:
        UserSlots* m_slots = nullptr;
        Lane m_lane = Lane::Shared;
    };

    // A slot for `user`: a user in good standing takes the kept slot, else a
    // shared one; a heavy user only a shared one. Waits without a thread
    // when none is free; a freed slot goes to users in good standing first,
    // then to heavy users, oldest waiter first in each.
    boost::asio::awaitable<Hold> take(std::string user)
    {
        Lane granted = Lane::Shared;
        auto initiation = [this, &user, &granted](auto handler) {
            // A work-tracking executor keeps the waiter's io_context running meanwhile.
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                boost::asio::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            grant_or_queue(user, [executor, shared, &granted](Lane lane) {
                granted = lane;
                boost::asio::post(executor, [shared]() { (*shared)(); });
            });
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation, boost::asio::use_awaitable);
        co_return Hold(*this, granted);
    }

    // Whether `user`'s work ran past the budget within `heavy_memory`.
    bool is_heavy(std::string_view user, Clock::time_point now = Clock::now());
    // `user`'s work ran past the budget (or out of its deadline) now.
    void mark_heavy(std::string_view user, Clock::time_point now = Clock::now());

    // Free slots of each lane and waiters of each kind (tests).
    std::size_t free_kept() const;
    std::size_t free_shared() const;
    std::size_t waiting_light() const;
    std::size_t waiting_heavy() const;

private:
    using Resume = std::function<void(Lane)>;

    void grant_or_queue(std::string const& user, Resume resume);
    void release(Lane lane);
    // Called with m_mutex held.
    bool is_heavy_locked(std::string_view user, Clock::time_point now);

    std::chrono::milliseconds const m_light_budget;
    std::chrono::seconds const m_heavy_memory;
    mutable std::mutex m_mutex;
    std::size_t m_free_kept = 1;
    std::size_t m_free_shared;
    std::deque<Resume> m_light_waiters;
    std::deque<Resume> m_heavy_waiters;
    // When each heavy user's mark was last set.
    std::unordered_map<std::string, Clock::time_point> m_heavy_since;
};

} // namespace velmora
