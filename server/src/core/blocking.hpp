#pragma once
// Work that must not run on the I/O workers (password hashing, backups,
// imports) goes to one shared pool of blocking threads; the awaiting
// coroutine resumes on its own executor afterwards.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace velmora {

// The process-wide blocking pool, created on first use.
boost::asio::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and returns its result to the caller's executor.
template<class Work>
auto run_blocking(Work work) -> boost::asio::awaitable<std::invoke_result_t<Work>>
{
    using Value = std::invoke_result_t<Work>;
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(blocking_pool().get_executor(), boost::asio::use_awaitable);
    if constexpr (std::is_void_v<Value>) {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Value> value;
        std::exception_ptr failure;
        try {
            value.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*value);
    }
}

} // namespace velmora
