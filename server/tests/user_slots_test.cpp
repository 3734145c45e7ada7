// Slots for costly work shared between users: the kept slot serves users in
// good standing only, so users whose work ran long wait behind them.

#include "core/user_slots.hpp"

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

struct HeldSlot {
    std::string user;
    std::optional<UserSlots::Hold> hold;
    bool started() const { return hold.has_value(); }
    UserSlots::Lane lane() const { return hold->lane(); }
    void finish() { hold.reset(); }
};

boost::asio::awaitable<void> take_slot(UserSlots& slots, HeldSlot& held)
{
    auto taking = slots.take(held.user);
    held.hold.emplace(co_await std::move(taking));
}

class UserSlotsTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
    UserSlots slots { 2, 500ms, 60s };
    std::vector<std::unique_ptr<HeldSlot>> held;

    HeldSlot& start(std::string user)
    {
        held.push_back(std::make_unique<HeldSlot>(HeldSlot { .user = std::move(user) }));
        auto& slot = *held.back();
        boost::asio::co_spawn(context, take_slot(slots, slot), boost::asio::detached);
        settle();
        return slot;
    }
    void settle()
    {
        context.restart();
        context.run_for(50ms);
    }
};

TEST_F(UserSlotsTest, HeavyUsersTakeTurnsAtTheSharedSlotWhileOthersPassThroughTheKeptOne)
{
    for (auto const* user : { "heavy-1", "heavy-2", "heavy-3" })
        slots.mark_heavy(user);

    auto& heavy_1 = start("heavy-1");
    auto& heavy_2 = start("heavy-2");
    auto& heavy_3 = start("heavy-3");
    ASSERT_TRUE(heavy_1.started());
    EXPECT_EQ(heavy_1.lane(), UserSlots::Lane::Shared);
    EXPECT_FALSE(heavy_2.started()) << "the kept slot is never a heavy user's";
    EXPECT_EQ(slots.free_kept(), 1u);

    auto& doctor = start("doctor");
    ASSERT_TRUE(doctor.started()) << "a user in good standing does not wait behind heavy ones";
    EXPECT_EQ(doctor.lane(), UserSlots::Lane::Kept);

    // With the kept slot busy, a second user in good standing goes before
    // the heavy users already waiting for the shared one.
    auto& nurse = start("nurse");
    EXPECT_FALSE(nurse.started());
    heavy_1.finish();
    settle();
    ASSERT_TRUE(nurse.started());
    EXPECT_EQ(nurse.lane(), UserSlots::Lane::Shared);
    EXPECT_FALSE(heavy_2.started());

    // A kept slot given back with only heavy users waiting stays free.
    doctor.finish();
    settle();
    EXPECT_FALSE(heavy_2.started());
    EXPECT_EQ(slots.free_kept(), 1u);

    // Heavy users get the shared slot in the order they came.
    nurse.finish();
    settle();
    EXPECT_TRUE(heavy_2.started());
    EXPECT_FALSE(heavy_3.started());
    heavy_2.finish();
    settle();
    EXPECT_TRUE(heavy_3.started());
    heavy_3.finish();
    settle();
    EXPECT_EQ(slots.free_shared(), 1u);
    EXPECT_EQ(slots.waiting_heavy(), 0u);
}

TEST_F(UserSlotsTest, AHeavyMarkLastsItsMemoryThenTheUserIsInGoodStandingAgain)
{
    auto const now = UserSlots::Clock::now();
    slots.mark_heavy("searcher", now);
    struct Case {
        std::chrono::seconds later;
        bool heavy;
    } const cases[] = { { 0s, true }, { 59s, true }, { 60s, false } };
    for (auto const& c : cases)
        EXPECT_EQ(slots.is_heavy("searcher", now + c.later), c.heavy) << c.later.count();
    EXPECT_FALSE(slots.is_heavy("nobody", now));
}

} // namespace
} // namespace velmora
