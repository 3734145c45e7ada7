#include "realtime/outgoing_queue.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora {

namespace asio = boost::asio;

std::shared_ptr<OutgoingQueue> OutgoingQueue::create(asio::any_io_executor strand, std::function<void()> on_overflow)
{
    return std::shared_ptr<OutgoingQueue>(new OutgoingQueue(std::move(strand), std::move(on_overflow)));
}

OutgoingQueue::OutgoingQueue(asio::any_io_executor strand, std::function<void()> on_overflow)
    : m_strand(std::move(strand))
    , m_on_overflow(std::move(on_overflow))
{
}

bool OutgoingQueue::push(SharedText text)
{
    std::lock_guard guard(m_lock);
    if (m_writer_gone || m_finished || m_closing || m_overflowed)
        return false;
    if (m_texts.size() + 1 > max_queued_texts || m_bytes + text->size() > max_queued_bytes) {
        m_overflowed = true;
        m_texts.clear();
        m_bytes = 0;
        wake_writer_locked();
        // The writer may be stuck in a write to a client that does not read,
        // so the connection is ended from the strand rather than by the writer.
        asio::post(m_strand, [self = shared_from_this()] {
            if (self->m_on_overflow)
                self->m_on_overflow();
        });
        return false;
    }
    m_bytes += text->size();
    m_texts.push_back(std::move(text));
    ++m_accepted_count;
    wake_writer_locked();
    return true;
}

void OutgoingQueue::close_normally()
{
    close_normally(std::string());
}

void OutgoingQueue::close_normally(std::string reason)
{
    std::lock_guard guard(m_lock);
    if (m_closing || m_finished || m_writer_gone || m_overflowed)
        return;
    m_closing = true;
    m_close_reason = std::move(reason);
    wake_writer_locked();
}

void OutgoingQueue::finish()
{
    std::lock_guard guard(m_lock);
    m_finished = true;
    wake_writer_locked();
}

void OutgoingQueue::writer_gone()
{
    std::lock_guard guard(m_lock);
    m_writer_gone = true;
    m_texts.clear();
    m_bytes = 0;
    wake_flush_locked();
}

void OutgoingQueue::written()
{
    std::lock_guard guard(m_lock);
    ++m_written_count;
    if (m_written_count >= m_flush_target)
        wake_flush_locked();
}

void OutgoingQueue::wake_flush_locked()
{
    if (!m_waiting_flush)
        return;
    auto reader = std::move(*m_waiting_flush);
    m_waiting_flush.reset();
    asio::post(m_strand, [reader = std::move(reader)]() mutable { std::move(reader)(); });
}

asio::awaitable<void> OutgoingQueue::flushed()
{
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto reader) {
            std::unique_lock guard(m_lock);
            // Texts dropped by an overflow are never written, but the
            // overflow ends the writer, and with it this wait.
            if (m_writer_gone || m_written_count >= m_accepted_count) {
                guard.unlock();
                asio::post(m_strand, [reader = std::move(reader)]() mutable { std::move(reader)(); });
                return;
            }
            m_flush_target = m_accepted_count;
            m_waiting_flush.emplace(std::move(reader));
        },
        asio::use_awaitable);
}

bool OutgoingQueue::has_next_locked() const
{
    return m_overflowed || !m_texts.empty() || m_closing || m_finished;
}

void OutgoingQueue::wake_writer_locked()
{
    if (!m_waiting_writer)
        return;
    auto writer = std::move(*m_waiting_writer);
    m_waiting_writer.reset();
    // Deferred rather than posted: a broadcast wakes hundreds of writers, and
    // a deferred wake-up called from a worker thread is queued on that thread
    // instead of signalling an idle thread each time. The writer resumes on
    // its own strand, never inline here.
    asio::defer(m_strand, [writer = std::move(writer)]() mutable { std::move(writer)(); });
}

asio::awaitable<OutgoingQueue::Next> OutgoingQueue::next()
{
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_overflowed)
                co_return Next { Next::Kind::Abort, nullptr };
            if (!m_texts.empty()) {
                auto text = std::move(m_texts.front());
                m_texts.pop_front();
                m_bytes -= text->size();
                co_return Next { Next::Kind::Text, std::move(text) };
            }
            if (m_closing)
                co_return Next { Next::Kind::CloseNormally, std::make_shared<std::string const>(m_close_reason) };
            if (m_finished)
                co_return Next { Next::Kind::End, nullptr };
        }
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto writer) {
                std::unique_lock guard(m_lock);
                // Something may have arrived since the check above.
                if (has_next_locked()) {
                    guard.unlock();
                    asio::post(m_strand, [writer = std::move(writer)]() mutable { std::move(writer)(); });
                    return;
                }
                m_waiting_writer.emplace(std::move(writer));
            },
            asio::use_awaitable);
    }
}

} // namespace velmora
