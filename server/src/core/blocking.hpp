#pragma once
// Work that must not run on the I/O workers (password hashing, backups,
// imports) goes to one shared pool of blocking threads; the awaiting
// coroutine resumes on its own executor afterwards.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

// Lowers the calling thread's priority by `steps` steps of niceness (Linux
// keeps one per thread; no privilege is needed to lower it). A thread that
// cannot be lowered stays as it was: only fairness suffers.
void lower_this_thread(int steps);

// Has the calling thread run only on a processor that no ordinary thread
// wants (Linux's idle scheduling class): any other thread that wakes takes
// the processor from it at once, where a merely nicer thread may still hold
// it for a time slice. Should it fail, the thread is lowered as far as
// niceness goes. Threads it makes afterwards start in the same class.
void idle_this_thread();

// Runs `setup` once on each of `pool`'s `threads` threads (its size) and
// returns when every one has: for what a thread sets on itself, such as its
// priority. One task per thread, each waiting until all have started, so no
// thread takes two and none is missed.
void on_each_thread(boost::asio::thread_pool& pool, std::size_t threads, void (*setup)());

// The process-wide blocking pool, created on first use. Its threads run
// nicer than the network threads.
boost::asio::thread_pool& blocking_pool();

// One thread at the network threads' niceness, for the steps of long
// background work that hold the database's writer (an import's groups):
// every change of every user waits for them, so a busy processor must not
// stretch them at the blocking pool's lower priority. Nothing else belongs
// here: its steps queue behind each other.
boost::asio::thread_pool& writer_holding_pool();

namespace detail {

template<class Value>
struct BlockingOutcome {
    std::optional<Value> value;
};
template<>
struct BlockingOutcome<void> {
};

template<class Work>
using BlockingValue = std::invoke_result_t<Work&>;

// What a step left behind: its value, or the exception it threw.
template<class Value>
struct Captured {
    std::exception_ptr failure;
    BlockingOutcome<Value> outcome;
};

// Runs `work()` and keeps what it returned or threw.
template<class Value, class Work>
Captured<Value> capture(Work&& work)
{
    Captured<Value> captured;
    try {
        if constexpr (std::is_void_v<Value>)
            work();
        else
            captured.outcome.value.emplace(work());
    } catch (...) {
        captured.failure = std::current_exception();
    }
    return captured;
}

// Hands what a step left to its awaiting coroutine's `handler`, on that
// coroutine's `executor`.
template<class Executor, class Handler, class Value>
void complete_on(Executor const& executor, Handler handler, Captured<Value> captured)
{
    boost::asio::post(executor, [handler = std::move(handler), captured = std::move(captured)]() mutable {
        std::move(handler)(captured.failure, std::move(captured.outcome));
    });
}

// Posts `work` to the pool and completes on the awaiting coroutine's executor,
// keeping that executor's work count up meanwhile.
template<class Work>
auto post_blocking(boost::asio::thread_pool& pool, std::shared_ptr<Work> work)
{
    using Outcome = BlockingOutcome<BlockingValue<Work>>;
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, Outcome)>(
        [&pool](auto handler, std::shared_ptr<Work> work) {
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                boost::asio::execution::outstanding_work.tracked);
            boost::asio::post(pool, [handler = std::move(handler), work = std::move(work), executor]() mutable {
                auto captured = capture<BlockingValue<Work>>([&] { return (*work)(); });
                complete_on(executor, std::move(handler), std::move(captured));
            });
        },
        boost::asio::use_awaitable, std::move(work));
}

template<class Work>
boost::asio::awaitable<BlockingValue<Work>> run_blocking_shared(boost::asio::thread_pool& pool, std::shared_ptr<Work> work)
{
    auto outcome = co_await post_blocking(pool, std::move(work));
    if constexpr (!std::is_void_v<BlockingValue<Work>>)
        co_return std::move(*outcome.value);
}

} // namespace detail

// Runs `work` on the blocking pool and returns its result to the caller's
// executor; an exception thrown by `work` is rethrown in the caller.
//
// g++ 12 destroys twice a closure or aggregate temporary that is built inside
// a co_await expression, so name the work first:
//     auto hash = [password = std::move(password)] { return hash_password(password); };
//     auto result = co_await run_blocking(std::move(hash));
template<class Work>
boost::asio::awaitable<detail::BlockingValue<std::decay_t<Work>>> run_blocking(Work&& work)
{
    return detail::run_blocking_shared(blocking_pool(), std::make_shared<std::decay_t<Work>>(std::forward<Work>(work)));
}

// The same on another pool (the database's own threads).
template<class Work>
boost::asio::awaitable<detail::BlockingValue<std::decay_t<Work>>> run_on(boost::asio::thread_pool& pool, Work&& work)
{
    return detail::run_blocking_shared(pool, std::make_shared<std::decay_t<Work>>(std::forward<Work>(work)));
}

} // namespace velmora
