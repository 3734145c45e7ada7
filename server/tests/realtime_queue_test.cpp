// A connection's outgoing queue: what the writer is handed, in order, and
// the bounds that end a connection whose client stopped reading.

#include "realtime/outgoing_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace asio = boost::asio;
using Kind = OutgoingQueue::Next::Kind;

// Plays the writer against an outgoing queue and checks what next() yields after pushes, closes
// and overflows. text wraps a string as the shared, constant text that push takes. The fixture's
// next() starts the queue's coroutine on the strand and runs the context for a while, so a waiting
// writer moves on just when a test runs io. push reports at once whether a text was accepted; a
// close, an abort or an end shows when the writer asks for its next item.
SharedText text(std::string value)
{
    return std::make_shared<std::string const>(std::move(value));
}

class OutgoingQueueTest : public ::testing::Test {
protected:
    // What the writer gets from next(), or nothing when it is still waiting.
    std::optional<OutgoingQueue::Next> next()
    {
        std::optional<OutgoingQueue::Next> result;
        asio::co_spawn(strand, queue->next(), [&](std::exception_ptr, OutgoingQueue::Next value) { result = std::move(value); });
        // run_for leaves the context stopped once it runs out of work, and a stopped context would
        // run nothing, so it is restarted first.
        io.restart();
        io.run_for(std::chrono::milliseconds(200));
        return result;
    }

    asio::io_context io;
    asio::any_io_executor strand = asio::make_strand(io);
    int overflows = 0;
    // Members are initialised in declaration order, so io and strand must stay above the queue
    // built from them.
    std::shared_ptr<OutgoingQueue> queue = OutgoingQueue::create(strand, [this] { ++overflows; });
};

TEST_F(OutgoingQueueTest, HandsOutTextsInOrderThenTheCloseThenNothingMore)
{
    EXPECT_TRUE(queue->push(text("1")));
    EXPECT_TRUE(queue->push(text("2")));
    queue->close_normally();
    EXPECT_FALSE(queue->push(text("after close")));

    auto first = next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::Text);
    EXPECT_EQ(*first->text, "1");
    EXPECT_EQ(*next()->text, "2");
    EXPECT_EQ(next()->kind, Kind::CloseNormally);
}

TEST_F(OutgoingQueueTest, AWaitingWriterIsWokenByAPushAndEndsAfterFinish)
{
    std::vector<std::string> written;
    bool ended = false;
    auto writer = [&]() -> asio::awaitable<void> {
        for (;;) {
            auto next = co_await queue->next();
            if (next.kind != Kind::Text) {
                // End is told apart from the other ways to stop, so ended stays false if the queue
                // yields a close or an abort.
                ended = next.kind == Kind::End;
                co_return;
            }
            written.push_back(*next.text);
        }
    };
    asio::co_spawn(strand, writer, asio::detached);
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(written.empty());

    // Pushed from another thread, as the hub does.
    std::thread([&] {
        EXPECT_TRUE(queue->push(text("a")));
        EXPECT_TRUE(queue->push(text("b")));
    }).join();
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(written, (std::vector<std::string> { "a", "b" }));

    queue->finish();
    EXPECT_FALSE(queue->push(text("after finish")));
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended);
}

TEST_F(OutgoingQueueTest, MoreThanTenThousandTextsEndTheConnection)
{
    for (std::size_t i = 0; i < max_queued_texts; ++i)
        ASSERT_TRUE(queue->push(text("x")));
    EXPECT_EQ(overflows, 0);
    EXPECT_FALSE(queue->push(text("one too many")));
    // The abort comes ahead of the texts still queued, so a client that stopped reading is not
    // waited for.
    EXPECT_EQ(next()->kind, Kind::Abort);
    EXPECT_EQ(overflows, 1);
    EXPECT_FALSE(queue->push(text("later")));
}

TEST_F(OutgoingQueueTest, MoreThanSixteenMebibytesEndTheConnection)
{
    std::string const mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(queue->push(text(mebibyte)));
    // This brings the total to exactly 16 MiB, which is still accepted; the single byte after it
    // goes over.
    ASSERT_TRUE(queue->push(text(std::string(1024 * 1024, 'y'))));
    EXPECT_FALSE(queue->push(text("z")));
    EXPECT_EQ(next()->kind, Kind::Abort);
    EXPECT_EQ(overflows, 1);
}

TEST_F(OutgoingQueueTest, WrittenTextsNoLongerCountAgainstTheBounds)
{
    std::string const mebibyte(1024 * 1024, 'x');
    // Forty MiB pass through in total, well over the bound, but next() takes out each text before
    // the following push.
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(queue->push(text(mebibyte)));
        ASSERT_EQ(next()->kind, Kind::Text);
    }
    EXPECT_EQ(overflows, 0);
}

TEST_F(OutgoingQueueTest, TextsForAnEndedWriterAreDropped)
{
    EXPECT_TRUE(queue->push(text("queued")));
    // From here a refused push means that nobody is left to write, which is not an overflow, and a
    // later close must not turn it into one.
    queue->writer_gone();
    EXPECT_FALSE(queue->push(text("dropped")));
    queue->close_normally();
    EXPECT_EQ(overflows, 0);
}

} // namespace
} // namespace velmora
