#pragma once
// Turns on the database's shared readers, per caller. One signed-in user
// who sends many long list reads at once would otherwise hold every reader
// and every network thread building their replies, and everyone else's
// reads would queue behind them. Here one caller holds at most
// `per_caller` reads at a time; the caller's further reads wait here,
// without a thread, in the order they came, while other callers' reads
// pass. A caller alone (nobody else holds or waits for a turn) may hold up
// to `alone`: readers nobody asks for would only sit idle, and the one
// reader it leaves free serves the next caller at once; as soon as another
// caller comes, the lone one's further reads wait until it holds fewer
// than `per_caller` again.
//
// A caller is the user behind a session token, as a read step found it
// (learn()); a token not seen yet is a caller of its own until then. The
// key only decides who waits for whom, never what anyone may read: every
// read step still checks its session.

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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

class ReadTurns {
public:
    // Half of the four shared readers: one caller's burst leaves the other
    // half to everyone else, and a client's few reads at start (dockets,
    // recent notes, templates) still overlap.
    static constexpr std::size_t default_per_caller = 2;
    // Tokens remembered with their user; past this the memory starts over
    // (a forgotten token is keyed by itself until its next read step).
    static constexpr std::size_t max_known_tokens = 4096;

    // `alone` below `per_caller` counts as `per_caller`.
    explicit ReadTurns(std::size_t per_caller = default_per_caller, std::size_t alone = 0);
    ReadTurns(ReadTurns const&) = delete;
    ReadTurns& operator=(ReadTurns const&) = delete;

    // A turn held: given back (and handed to the caller's next waiting
    // read) when destroyed.
    class Turn {
    public:
        Turn() = default;
        Turn(ReadTurns& turns, std::string key)
            : m_turns(&turns)
            , m_key(std::move(key))
        {
        }
        Turn(Turn&& other) noexcept
            : m_turns(std::exchange(other.m_turns, nullptr))
            , m_key(std::move(other.m_key))
        {
        }
        Turn& operator=(Turn&&) = delete;
        Turn(Turn const&) = delete;
        ~Turn()
        {
            if (m_turns)
                m_turns->give_back(m_key);
        }

    private:
        ReadTurns* m_turns = nullptr;
        std::string m_key;
    };

    // The caller a session token stands for: its user once a read step
    // has named it, else the token itself (kept only as a hash).
    std::string caller_of(std::string_view token) const;
    // A read step found `token` to be `user_id`'s session.
    void learn(std::string_view token, std::string_view user_id);
    // The user a read step has found behind `token`, if any has.
    std::optional<std::string> user_of(std::string_view token) const;
    // A read step found no live session behind `token`: it is a caller of
    // its own again, so a signed-out token stands for nobody.
    void forget(std::string_view token);

    // A turn for `caller`: at once when it holds fewer than its limit,
    // else when one of its turns is given back (oldest waiter first). A free
    // turn costs no hop to another thread.
    boost::asio::awaitable<Turn> take(std::string caller)
    {
        if (try_take(caller))
            co_return Turn(*this, std::move(caller));
        auto initiation = [this, &caller](auto handler) {
            // A work-tracking executor keeps the waiter's io_context running meanwhile.
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                boost::asio::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            wait_for_turn(caller, [executor, shared]() { boost::asio::post(executor, [shared]() { (*shared)(); }); });
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation, boost::asio::use_awaitable);
        co_return Turn(*this, std::move(caller));
    }

    // For a step that runs on another thread and ends its turn there:
    // calls `start` at once when `caller` holds fewer than its turns, else
    // from end_turn() when one of them ends (oldest waiter first), on the
    // thread that ends it. Every start is followed by one end_turn().
    void start_in_turn(std::string const& caller, std::function<void()> start) { wait_for_turn(caller, std::move(start)); }
    void end_turn(std::string const& caller) { give_back(caller); }

    // Turns `caller` holds now, and its reads waiting for one (tests, logs).
    std::size_t held(std::string_view caller) const;
    std::size_t waiting(std::string_view caller) const;

private:
    struct Caller {
        std::size_t held = 0;
        std::deque<std::function<void()>> waiting;
    };

    // How many turns `caller` may hold now (the lock held).
    std::size_t limit_for(std::string const& caller) const;
    // A lone caller's waiting reads started up to its limit, once the
    // others have gone (the lock held); the starts are run by the caller.
    std::vector<std::function<void()>> starts_for_lone_caller();
    bool try_take(std::string const& caller);
    // Takes a turn now and resumes, or queues `resume` (race with give_back).
    void wait_for_turn(std::string const& caller, std::function<void()> resume);
    void give_back(std::string const& caller);

    std::size_t const m_per_caller;
    std::size_t const m_alone;
    mutable std::mutex m_mutex;
    // Only callers holding or waiting for a turn; dropped when they hold none.
    std::unordered_map<std::string, Caller> m_callers;
    std::unordered_map<std::size_t, std::string> m_user_of_token;
};

} // namespace velmora
