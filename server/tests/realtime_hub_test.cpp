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

class HubTest : public ::testing::Test {
protected:
    // Registers a connection of `user` and returns its fake queue.
    std::shared_ptr<FakeQueue> connect(std::string const& user, std::string const& display_name, std::string const& session = "session")
    {
        auto queue = std::make_shared<FakeQueue>();
        ids.push_back(hub->register_connection(user, display_name, session, queue));
        return queue;
    }

    std::vector<PresenceUser> sorted_online() const
    {
        auto users = hub->online_users();
        std::sort(users.begin(), users.end(), [](auto const& a, auto const& b) { return a.user_id < b.user_id; });
        return users;
    }

    std::shared_ptr<Hub> hub = Hub::create();
    std::vector<std::uint64_t> ids;
};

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
        hub = Hub::create();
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
    EXPECT_EQ(hub->remove_connection("u-b", 999), Departure::OtherConnectionsRemain);
    EXPECT_EQ(hub->connection_count(), 1u);
}

TEST_F(HubTest, AConnectionWhoseWriterEndedStaysOnlineAndDropsItsCopies)
{
    auto dead = connect("u-a", "Ann");
    auto live = connect("u-a", "Ann");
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

} // namespace
} // namespace velmora
