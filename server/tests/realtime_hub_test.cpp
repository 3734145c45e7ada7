// The hub with fake queues: registration order and ids, the online list,
// fan-out to one user, to all but one user and to all, removal, and closing
// by session.

#include "realtime/hub.hpp"
#include "test_support/realtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::realtime::FakeQueue;

// Drives the hub through fake queues that record what reached them, so fan-out, removal and
// closing can be checked without sockets. connect registers a queue and keeps the id the hub
// returned; tests then send, remove or close through the hub and read texts and close_requests
// from the queues. Asking a connection to close does not unlist it: it stays counted until
// remove_connection is called with its user and id. The HubBounds tests build their own hub
// because they pass limits to create.
class HubTest : public ::testing::Test {
protected:
    // Registers a connection of `user` and returns its fake queue.
    std::shared_ptr<FakeQueue> connect(std::string const& user, std::string const& display_name, std::string const& session = "session")
    {
        auto queue = std::make_shared<FakeQueue>();
        // Ids are appended in connection order, so ids[n] belongs to the nth connect call of the
        // test, counting from 0.
        ids.push_back(hub->register_connection(user, display_name, session, queue));
        return queue;
    }

    // Sorted by user id so that the comparisons do not depend on the order in which the hub lists
    // its users.
    std::vector<PresenceUser> sorted_online() const
    {
        auto users = hub->online_users();
        std::sort(users.begin(), users.end(), [](auto const& a, auto const& b) { return a.user_id < b.user_id; });
        return users;
    }

    std::shared_ptr<Hub> hub = Hub::create();
    std::vector<std::uint64_t> ids;
};

// The second connection has id 1. Removing it and connecting the same user again yields 2, so a
// stale id cannot point at a newer connection.
TEST_F(HubTest, ConnectionIdsCountFromZeroAcrossUsersAndAreNeverReused)
{
    connect("u-a", "Ann");
    connect("u-b", "Bob");
    EXPECT_EQ(hub->remove_connection("u-b", ids[1]), Departure::LastConnection);
    connect("u-b", "Bob");
    connect("u-a", "Ann");
    EXPECT_EQ(ids, (std::vector<std::uint64_t> { 0, 1, 2, 3 }));
}

TEST_F(HubTest, OnlineUsersListsEachUserOnceWithTheOldestConnectionsName)
{
    connect("u-a", "Ann");
    EXPECT_EQ(sorted_online(), (std::vector<PresenceUser> { { "u-a", "Ann" } }));
    connect("u-a", "Ann Renamed");
    connect("u-b", "Bob");
    EXPECT_EQ(sorted_online(), (std::vector<PresenceUser> { { "u-a", "Ann" }, { "u-b", "Bob" } }));

    // With the oldest gone, the next oldest names the user.
    hub->remove_connection("u-a", ids[0]);
    EXPECT_EQ(sorted_online(), (std::vector<PresenceUser> { { "u-a", "Ann Renamed" }, { "u-b", "Bob" } }));
}

TEST_F(HubTest, FanOutReachesExactlyTheChosenConnections)
{
    struct Case {
        char const* name;
        // A plain function pointer is enough because the lambdas capture nothing; the hub is
        // passed in, so the loop can swap it.
        void (*send)(Hub&, std::string);
        std::vector<int> expected_counts; // a1, a2, b, c
    };
    Case const cases[] = {
        { "send_to_user reaches every connection of the user", [](Hub& h, std::string t) { h.send_to_user("u-a", std::move(t)); }, { 1, 1, 0, 0 } },
        { "send_to_user of an offline user does nothing", [](Hub& h, std::string t) { h.send_to_user("u-nobody", std::move(t)); }, { 0, 0, 0, 0 } },
        { "broadcast_except skips all of the user's connections", [](Hub& h, std::string t) { h.broadcast_except("u-a", std::move(t)); }, { 0, 0, 1, 1 } },
        { "broadcast_except of an offline user reaches everyone", [](Hub& h, std::string t) { h.broadcast_except("u-nobody", std::move(t)); }, { 1, 1, 1, 1 } },
        { "broadcast_all reaches everyone", [](Hub& h, std::string t) { h.broadcast_all(std::move(t)); }, { 1, 1, 1, 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hub per row keeps the four connections of the previous row out of the counts.
        hub = Hub::create();
        // A braced list is evaluated left to right, so the queue positions match the order a1, a2,
        // b, c in expected_counts.
        std::vector queues { connect("u-a", "Ann"), connect("u-a", "Ann"), connect("u-b", "Bob"), connect("u-c", "Cy") };
        c.send(*hub, R"({"type":"pong"})");
        for (std::size_t i = 0; i < queues.size(); ++i) {
            EXPECT_EQ(static_cast<int>(queues[i]->texts.size()), c.expected_counts[i]) << "queue " << i;
            for (auto const& text : queues[i]->texts)
                EXPECT_EQ(text, R"({"type":"pong"})");
        }
    }
}

TEST_F(HubTest, TextsReachEachQueueInTheOrderTheyWereSent)
{
    auto queue = connect("u-a", "Ann");
    hub->send_to_user("u-a", "1");
    hub->broadcast_all("2");
    // Skips u-b, who is not connected, so u-a gets this one too and the three kinds of send share
    // one order.
    hub->broadcast_except("u-b", "3");
    EXPECT_EQ(queue->texts, (std::vector<std::string> { "1", "2", "3" }));
}

TEST_F(HubTest, RemovingTheLastConnectionRemovesTheUser)
{
    connect("u-a", "Ann");
    connect("u-a", "Ann");
    connect("u-b", "Bob");

    EXPECT_EQ(hub->remove_connection("u-a", ids[0]), Departure::OtherConnectionsRemain);
    EXPECT_EQ(sorted_online().size(), 2u);
    EXPECT_EQ(hub->remove_connection("u-a", ids[1]), Departure::LastConnection);
    EXPECT_EQ(sorted_online(), (std::vector<PresenceUser> { { "u-b", "Bob" } }));

    // Unknown users and ids change nothing.
    EXPECT_EQ(hub->remove_connection("u-nobody", ids[2]), Departure::OtherConnectionsRemain);
    // The user exists but the id does not. Nothing is removed and the answer is not
    // LastConnection, so the caller is not led to announce a departure.
    EXPECT_EQ(hub->remove_connection("u-b", 999), Departure::OtherConnectionsRemain);
    EXPECT_EQ(hub->connection_count(), 1u);
}

TEST_F(HubTest, AConnectionWhoseWriterEndedStaysOnlineAndDropsItsCopies)
{
    auto dead = connect("u-a", "Ann");
    auto live = connect("u-a", "Ann");
    // Changed after registering, so the hub already lists this connection when it stops taking
    // texts; the failed send must neither unlist it nor hold back the live one.
    dead->accepting = false;

    hub->send_to_user("u-a", "hello");
    EXPECT_TRUE(dead->texts.empty());
    EXPECT_EQ(live->texts, (std::vector<std::string> { "hello" }));
    EXPECT_EQ(sorted_online(), (std::vector<PresenceUser> { { "u-a", "Ann" } }));
}

TEST_F(HubTest, CloseSessionsAsksOnlyThatSessionsConnectionsToCloseAndKeepsThemUntilRemoved)
{
    auto signed_out = connect("u-a", "Ann", "key-1");
    auto signed_out_too = connect("u-a", "Ann", "key-1");
    auto other_session = connect("u-a", "Ann", "key-2");
    auto other_user = connect("u-b", "Bob", "key-3");

    hub->close_sessions({ "key-1", "key-unknown" });

    EXPECT_EQ(signed_out->close_requests, 1);
    EXPECT_EQ(signed_out_too->close_requests, 1);
    EXPECT_EQ(other_session->close_requests, 0);
    EXPECT_EQ(other_user->close_requests, 0);
    // Entries leave when their sessions end, so presence.left is still announced by the last one.
    EXPECT_EQ(hub->connection_count(), 4u);
}

// ---- bounds ----

TEST(HubBounds, PastItsBoundTheOldestConnectionOfTheSessionOrUserIsClosedWithAReason)
{
    auto hub = Hub::create({ .per_session = 2, .per_user = 3 });
    struct Step {
        char const* name;
        char const* user;
        char const* session;
        std::vector<int> closed; // every connection (by order opened) asked to close so far
    };
    // On the fifth step connection 0 has been asked to close and no longer counts, so 1, 2 and 3
    // are live and the new one makes four against a limit of three. Session b itself then holds
    // two, which is allowed, so it is the user limit that closes connection 1.
    std::vector<Step> const steps {
        { "first of session a", "u-a", "a", {} },
        { "second of session a", "u-a", "a", {} },
        { "third of session a: its first goes", "u-a", "a", { 0 } },
        { "session b: the user is at three live ones", "u-a", "b", { 0 } },
        { "session b again: the user's oldest live one goes", "u-a", "b", { 0, 1 } },
        { "another user is counted apart", "u-b", "a", { 0, 1 } },
    };
    std::vector<std::shared_ptr<test::realtime::FakeQueue>> queues;
    for (auto const& step : steps) {
        queues.push_back(std::make_shared<test::realtime::FakeQueue>());
        hub->register_connection(step.user, "Name", step.session, queues.back());
        std::vector<int> closed;
        for (std::size_t i = 0; i < queues.size(); ++i) {
            if (queues[i]->close_requests > 0)
                closed.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(closed, step.closed) << step.name;
    }
    // Each was asked once; those asked stay listed until their sessions remove them.
    EXPECT_EQ(queues[0]->close_requests, 1);
    EXPECT_EQ(hub->connection_count(), 6u);
}

TEST(HubBounds, EndingAllClosesEveryConnectionAndOnesLookedUpBeforeIt)
{
    auto hub = Hub::create({ .total = 3 });
    auto first = std::make_shared<test::realtime::FakeQueue>();
    auto second = std::make_shared<test::realtime::FakeQueue>();
    hub->register_connection("u-a", "Ann", "a", first, hub->generation());
    // Taken before end_all, this stands for a session lookup that the restore overtakes. The value
    // is out of date by the time late registers with it, which is what gets that connection
    // closed.
    auto const looked_up_before = hub->generation();
    hub->register_connection("u-b", "Bob", "b", second);
    EXPECT_TRUE(hub->has_room());

    hub->end_all("server data was restored");
    EXPECT_EQ(first->close_requests, 1);
    EXPECT_EQ(second->close_requests, 1);

    // A connection whose session was looked up before the restore is closed as it registers; a later one is not.
    auto late = std::make_shared<test::realtime::FakeQueue>();
    hub->register_connection("u-a", "Ann", "a", late, looked_up_before);
    EXPECT_EQ(late->close_requests, 1);
    auto fresh = std::make_shared<test::realtime::FakeQueue>();
    hub->register_connection("u-c", "Cy", "c", fresh, hub->generation());
    EXPECT_EQ(fresh->close_requests, 0);
    // first, second and late were asked to close but not removed, so they still take up room
    // beside fresh. The fourth registration went through even so: has_room informs the caller,
    // register_connection does not enforce the total.
    EXPECT_FALSE(hub->has_room()) << "four listed against a total of three";
}

TEST(HubBounds, ChatSendsFollowAPerUserRateWithABurst)
{
    auto hub = Hub::create({ .chat_per_second = 10, .chat_burst = 20 });
    int taken = 0;
    // The cap of 100 ends the loop even if the bucket never refuses.
    while (taken < 100 && hub->take_chat_send("u-a"))
        ++taken;
    // The burst, and whatever the rate refilled while the loop ran.
    EXPECT_GE(taken, 20);
    // At 10 per second a send is regained about every 100 ms, so reaching 25 would take half a
    // second of looping.
    EXPECT_LT(taken, 25);
    EXPECT_TRUE(hub->take_chat_send("u-b")) << "another user has a bucket of its own";
}

} // namespace
} // namespace velmora
