#pragma once
// Backups and restores run on the blocking pool for as long as they take. A
// task that throws is answered with `task_died(text of the exception)`
// instead of ending the process.

#include "core/blocking.hpp"
#include "velmora/common/exception_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace velmora {

template<class Work, class TaskDied>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_backup_task(Work work, TaskDied task_died)
{
    std::exception_ptr failure;
    try {
        auto running = run_blocking(std::move(work));
        co_return co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return task_died(exception_text(failure));
}

} // namespace velmora
