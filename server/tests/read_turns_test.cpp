// Turns on the shared readers per caller: one caller's burst waits for its
// own turns in order, while another caller passes.

#include "core/read_turns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A read in flight: it holds its turn until `finish()`.
struct HeldRead {
    std::string caller;
    bool started = false;
    std::optional<ReadTurns::Turn> turn;
    void finish() { turn.reset(); }
};

// A coroutine of its own, not a lambda's: a waiting read resumes after the
// call that started it has returned.
boost::asio::awaitable<void> take_turn(ReadTurns& turns, HeldRead& read)
{
    auto taking = turns.take(read.caller);
    read.turn.emplace(co_await std::move(taking));
    read.started = true;
}

class ReadTurnsTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
    ReadTurns turns { 2 };
    std::vector<std::unique_ptr<HeldRead>> reads;

    HeldRead& start(std::string caller)
    {
        reads.push_back(std::make_unique<HeldRead>(HeldRead { .caller = caller }));
        auto& read = *reads.back();
        boost::asio::co_spawn(context, take_turn(turns, read), boost::asio::detached);
        settle();
        return read;
    }
    // Runs what is ready now; the bound only keeps a faulty test from hanging.
    void settle()
    {
        context.restart();
        context.run_for(50ms);
    }
};

TEST_F(ReadTurnsTest, ACallersBurstWaitsInOrderWhileAnotherCallerPasses)
{
    auto& first = start("user:nurse");
    auto& second = start("user:nurse");
    auto& third = start("user:nurse");
    auto& fourth = start("user:nurse");
    EXPECT_TRUE(first.started);
    EXPECT_TRUE(second.started);
    EXPECT_FALSE(third.started);
    EXPECT_FALSE(fourth.started);
    EXPECT_EQ(turns.held("user:nurse"), 2u);
    EXPECT_EQ(turns.waiting("user:nurse"), 2u);

    auto& doctor = start("user:doctor");
    EXPECT_TRUE(doctor.started) << "another caller never waits for the nurse's reads";

    second.finish();
    settle();
    EXPECT_TRUE(third.started) << "the oldest waiter gets the turn given back";
    EXPECT_FALSE(fourth.started);
    EXPECT_EQ(turns.held("user:nurse"), 2u);

    first.finish();
    third.finish();
    settle();
    EXPECT_TRUE(fourth.started);
    fourth.finish();
    doctor.finish();
    EXPECT_EQ(turns.held("user:nurse"), 0u);
    EXPECT_EQ(turns.held("user:doctor"), 0u);
}

// A caller alone uses every reader but one; once another comes, its
// further reads wait until it is back under the shared limit, and when the
// other leaves its waiting reads start again up to the lone limit.
TEST(ReadTurnsAlone, ALoneCallerUsesMoreTurnsUntilAnotherCallerComes)
{
    boost::asio::io_context context;
    ReadTurns turns(2, 3);
    std::vector<std::unique_ptr<HeldRead>> reads;
    auto settle = [&] {
        context.restart();
        context.run_for(50ms);
    };
    auto start = [&](std::string caller) -> HeldRead& {
        reads.push_back(std::make_unique<HeldRead>(HeldRead { .caller = caller }));
        boost::asio::co_spawn(context, take_turn(turns, *reads.back()), boost::asio::detached);
        settle();
        return *reads.back();
    };
    std::vector<HeldRead*> nurse;
    for (int i = 0; i < 6; ++i)
        nurse.push_back(&start("user:nurse"));
    EXPECT_EQ(turns.held("user:nurse"), 3u);
    EXPECT_EQ(turns.waiting("user:nurse"), 3u);

    auto& doctor = start("user:doctor");
    EXPECT_TRUE(doctor.started) << "the reader a lone caller leaves free serves the next caller";
    nurse[0]->finish();
    settle();
    EXPECT_FALSE(nurse[3]->started) << "past the shared limit now that the doctor reads too";
    EXPECT_EQ(turns.held("user:nurse"), 2u);
    nurse[1]->finish();
    settle();
    EXPECT_TRUE(nurse[3]->started) << "under the shared limit the turn passes to the oldest waiter";
    EXPECT_EQ(turns.held("user:nurse"), 2u);

    doctor.finish();
    settle();
    EXPECT_TRUE(nurse[4]->started) << "alone again: the waiting reads start up to the lone limit";
    EXPECT_FALSE(nurse[5]->started);
    EXPECT_EQ(turns.held("user:nurse"), 3u);
    for (auto* read : nurse)
        read->finish();
    settle();
    EXPECT_TRUE(nurse[5]->started);
    nurse[5]->finish();
    EXPECT_EQ(turns.held("user:nurse"), 0u);
}

TEST_F(ReadTurnsTest, TokensOfOneUserShareTheirTurnsOnceAReadStepHasNamedThem)
{
    // Before any read step a token is a caller of its own.
    EXPECT_NE(turns.caller_of("token-a"), turns.caller_of("token-b"));
    EXPECT_EQ(turns.caller_of("token-a"), turns.caller_of("token-a"));

    turns.learn("token-a", "nurse-id");
    turns.learn("token-b", "nurse-id");
    turns.learn("token-c", "doctor-id");
    EXPECT_EQ(turns.caller_of("token-a"), turns.caller_of("token-b"));
    EXPECT_NE(turns.caller_of("token-a"), turns.caller_of("token-c"));
    EXPECT_EQ(turns.caller_of("token-a").find("token-a"), std::string::npos) << "the token itself is never the key";
    EXPECT_EQ(turns.user_of("token-a"), "nurse-id");
    EXPECT_EQ(turns.user_of("token-d"), std::nullopt);

    // A token whose session is gone stands for nobody again.
    turns.forget("token-c");
    EXPECT_EQ(turns.user_of("token-c"), std::nullopt);
    EXPECT_NE(turns.caller_of("token-c"), turns.caller_of("token-a"));

    start(turns.caller_of("token-a"));
    start(turns.caller_of("token-b"));
    auto& third = start(turns.caller_of("token-a"));
    EXPECT_FALSE(third.started) << "a second session is no second share";
}

TEST_F(ReadTurnsTest, ForgottenTokensAreKeyedByThemselvesAgain)
{
    turns.learn("token-0", "user-0");
    auto const known = turns.caller_of("token-0");
    for (std::size_t i = 1; i <= ReadTurns::max_known_tokens; ++i)
        turns.learn("token-" + std::to_string(i), "user-" + std::to_string(i));
    EXPECT_NE(turns.caller_of("token-0"), known);
    turns.learn("token-0", "user-0");
    EXPECT_EQ(turns.caller_of("token-0"), known);
}

} // namespace
} // namespace velmora
