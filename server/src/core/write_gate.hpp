#pragma once
// Keeps changes and a restore apart. Every request that changes data passes
// the gate before its session is looked up and holds it until it has
// answered; an import holds it for its whole run as well. A restore closes
// the gate: new changes wait (holding no thread), the restore waits for the
// changes in flight to end, and it is refused while an import runs (an
// import can run for many minutes). When the restore ends the waiting
// changes go on against whatever database is then in place, their session
// looked up there, so nothing runs against a database being replaced.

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
#include <utility>

namespace velmora {

class WriteGate {
public:
    enum class HoldKind { Write, Import, Restore };

    // Releases what it holds when destroyed (also when moved from: nothing).
    class Hold {
    public:
        Hold(Hold&& other) noexcept
            : m_gate(std::exchange(other.m_gate, nullptr))
            , m_kind(other.m_kind)
        {
        }
        Hold& operator=(Hold&&) = delete;
        Hold(Hold const&) = delete;
        ~Hold()
        {
            if (m_gate)
                m_gate->release(m_kind);
        }

    private:
        friend class WriteGate;
        Hold(WriteGate* gate, HoldKind kind)
            : m_gate(gate)
            , m_kind(kind)
        {
        }
        WriteGate* m_gate;
        HoldKind m_kind;
    };

    WriteGate() = default;
    WriteGate(WriteGate const&) = delete;
    WriteGate& operator=(WriteGate const&) = delete;

    // A change: waits while a restore is under way.
    boost::asio::awaitable<Hold> enter_write()
    {
        co_await wait_until([this](std::function<void()> resume) { return admit_write(std::move(resume)); });
        co_return Hold(this, HoldKind::Write);
    }

    // An import, started by a request that holds the gate (so no restore is
    // under way): counted until the import ends.
    Hold hold_import();

    // A restore: nothing when an import runs (then or once the changes in
    // flight have ended); otherwise the gate, closed, once no change is in
    // flight.
    boost::asio::awaitable<std::optional<Hold>> enter_restore()
    {
        if (!begin_restore())
            co_return std::nullopt;
        co_await wait_until([this](std::function<void()> resume) { return await_drain(std::move(resume)); });
        if (!restore_may_run()) {
            release(HoldKind::Restore);
            co_return std::nullopt;
        }
        co_return Hold(this, HoldKind::Restore);
    }

    // For tests: changes in flight, imports running, changes waiting.
    std::size_t writes_in_flight() const;
    std::size_t imports_running() const;
    std::size_t writes_waiting() const;

private:
    // Runs `ask(resume)`: true when the caller may go on now; otherwise
    // `resume` is called later, from any thread.
    template<class Ask>
    boost::asio::awaitable<void> wait_until(Ask ask)
    {
        auto initiation = [&ask](auto handler) {
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                boost::asio::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [executor, shared]() { boost::asio::post(executor, [shared]() { (*shared)(); }); };
            if (ask(resume))
                resume();
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation, boost::asio::use_awaitable);
    }

    bool admit_write(std::function<void()> resume);
    bool begin_restore();
    bool await_drain(std::function<void()> resume);
    bool restore_may_run();
    void release(HoldKind kind);

    mutable std::mutex m_mutex;
    std::size_t m_writes = 0;
    std::size_t m_imports = 0;
    std::size_t m_restores = 0; // under way: waiting for the drain or running
    std::deque<std::function<void()>> m_waiting_writes;
    std::deque<std::function<void()>> m_waiting_restores;
};

} // namespace velmora
