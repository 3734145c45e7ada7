#pragma once
// A connection's outgoing queue: filled from any thread (the hub, the
// connection's own session) without waiting, drained by the connection's one
// writer coroutine on the connection's strand.
//
// It is bounded: a client that stops reading would otherwise make the
// server hold every text meant for it. Going over a bound discards the
// queued texts and ends the connection.

#include "realtime/connection_queue.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

constexpr std::size_t max_queued_texts = 10'000;
constexpr std::size_t max_queued_bytes = 16 * 1024 * 1024;

class OutgoingQueue final : public ConnectionQueue, public std::enable_shared_from_this<OutgoingQueue> {
public:
    // `strand` is the connection's strand, where the writer runs and where
    // `on_overflow` is called (once, to end the connection).
    static std::shared_ptr<OutgoingQueue> create(boost::asio::any_io_executor strand, std::function<void()> on_overflow);

    bool push(SharedText text) override;
    void close_normally() override;
    void close_normally(std::string reason) override;

    // What the writer is to do next.
    struct Next {
        enum class Kind {
            Text,          // write `text`
            CloseNormally, // everything queued is written: send a normal close frame
            End,           // the session has finished and everything queued is written
            Abort,         // the queue overflowed: end without writing more
        } kind;
        SharedText text; // for CloseNormally: the close frame's reason (may be empty)
    };
    // Waits on the strand for the next thing to write.
    boost::asio::awaitable<Next> next();

    // The session's own sending side is done (the connection is ending): the
    // writer ends once the queue is drained.
    void finish();
    // The writer has ended: every later text is dropped.
    void writer_gone();

    // The writer has written one text to the socket.
    void written();
    // Waits on the strand until every text queued before the call has been
    // written, or until the writer has ended. One waiter at a time (the reader).
    boost::asio::awaitable<void> flushed();

private:
    OutgoingQueue(boost::asio::any_io_executor strand, std::function<void()> on_overflow);
    // Called with m_lock held: whether next() has something to return.
    bool has_next_locked() const;
    // Called with m_lock held: resumes the writer if it is waiting.
    void wake_writer_locked();
    // Called with m_lock held: resumes the reader waiting for a flush.
    void wake_flush_locked();

    std::mutex m_lock;
    std::deque<SharedText> m_texts;
    std::size_t m_bytes = 0;
    bool m_finished = false;
    bool m_closing = false;
    std::string m_close_reason;
    bool m_overflowed = false;
    bool m_writer_gone = false;
    // Texts ever accepted, and ever written; a flush waits for the second to reach a value of the first.
    std::uint64_t m_accepted_count = 0;
    std::uint64_t m_written_count = 0;

    // The waiting writer's continuation, resumed on its strand by the next push.
    std::optional<boost::asio::any_completion_handler<void()>> m_waiting_writer;
    // The waiting reader's continuation, resumed once m_written_count reaches m_flush_target.
    std::optional<boost::asio::any_completion_handler<void()>> m_waiting_flush;
    std::uint64_t m_flush_target = 0;
    boost::asio::any_io_executor m_strand;
    std::function<void()> m_on_overflow;
};

} // namespace velmora
