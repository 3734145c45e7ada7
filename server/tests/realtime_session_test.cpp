// A connection's session without a socket: fake queues for its own and the
// other connections, a real hub and an in-memory database.

#include "realtime/connection_session.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "test_support/run_handler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;
using test::must;
using test::realtime::FakeQueue;

// The test and the session share the queue: what the session sends piles up there until `take`
// removes it. `send` runs the handler to its end, so the replies are there when it returns.
struct Connection {
    std::shared_ptr<FakeQueue> queue;
    std::unique_ptr<ConnectionSession> session;

    void send(std::string const& text) { test::run_to_completion(session->handle_text(text)); }
    std::vector<std::string> take() { return queue->take(); }
};

class RealtimeSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto guard = state.db->lock();
        // Dee never connects, but she needs a row as well: a message to an id without one cannot
        // be saved. The rows get just id and name; the email and role in a welcome come from the
        // AuthUser.
        for (auto const& user : { ann, bob, cy, dee })
            test::realtime::add_user(*guard, { user.id, user.display_name });
    }

    Connection connect(AuthUser const& user, std::string const& session_key = "key")
    {
        Connection connection { std::make_shared<FakeQueue>(), nullptr };
        connection.session = std::make_unique<ConnectionSession>(state, user, session_key, connection.queue);
        // Opening queues the welcome and tells the other users, so most tests empty the queues
        // before the part they check.
        connection.session->open();
        return connection;
    }

    std::vector<std::string> stored_bodies()
    {
        auto guard = state.db->lock();
        // Messages with equal times have no fixed order here. The test that compares several
        // bodies uses the same text for each, so it does not depend on one.
        return test::query_texts(*guard, "SELECT body FROM chat_messages ORDER BY sent_at");
    }

    AppState state = test::make_test_state();
    AuthUser ann { "u-a", "ann@clinic.test", "Ann", Role::Doctor };
    AuthUser bob { "u-b", "bob@clinic.test", "Bob", Role::Nurse };
    AuthUser cy { "u-c", "cy@clinic.test", "Cy", Role::Admin };
    AuthUser dee { "u-d", "dee@clinic.test", "Dee", Role::Intake };
};

// Lets a list of texts stand inside EXPECT_EQ: the macro would split a bare braced list at its
// commas.
std::vector<std::string> strings(std::initializer_list<std::string> texts)
{
    return texts;
}

TEST_F(RealtimeSessionTest, OpeningWelcomesTheConnectionAndAnnouncesItToOtherUsers)
{
    auto ann_1 = connect(ann);
    EXPECT_EQ(ann_1.take(), strings({ R"({"online":[{"display_name":"Ann","user_id":"u-a"}],"type":"welcome","user":{"display_name":"Ann","email":"ann@clinic.test","id":"u-a","role":"doctor"}})" }));

    auto bob_1 = connect(bob);
    EXPECT_EQ(ann_1.take(), strings({ R"({"display_name":"Bob","type":"presence.joined","user_id":"u-b"})" }));
    bob_1.take();

    // A second connection is announced again, to other users only, and its
    // welcome names the user once.
    auto ann_2 = connect(ann);
    // Ann's first connection hears nothing of her second, while Bob is told again although she was
    // already online.
    EXPECT_TRUE(ann_1.take().empty());
    EXPECT_EQ(bob_1.take(), strings({ R"({"display_name":"Ann","type":"presence.joined","user_id":"u-a"})" }));
    auto welcome = json::parse(ann_2.take().at(0));
    auto online = welcome["online"];
    // The order of the online list is not part of what is checked, so it is sorted by user id
    // first.
    std::sort(online.begin(), online.end(), [](json const& a, json const& b) { return a["user_id"] < b["user_id"]; });
    EXPECT_EQ(online, json::parse(R"([{"display_name":"Ann","user_id":"u-a"},{"display_name":"Bob","user_id":"u-b"}])"));
}

TEST_F(RealtimeSessionTest, PresenceLeftGoesToEveryoneWhenTheUsersLastConnectionCloses)
{
    auto ann_1 = connect(ann);
    auto ann_2 = connect(ann);
    auto bob_1 = connect(bob);
    ann_1.take();
    ann_2.take();
    bob_1.take();

    // Ann still has another connection, so nobody is told. Only the second close below takes her
    // offline.
    ann_1.session->close();
    EXPECT_TRUE(bob_1.take().empty());
    EXPECT_TRUE(ann_2.take().empty());

    ann_2.session->close();
    EXPECT_EQ(bob_1.take(), strings({ R"({"display_name":"Ann","type":"presence.left","user_id":"u-a"})" }));
    EXPECT_EQ(state.hub->connection_count(), 1u);
}

TEST_F(RealtimeSessionTest, PingIsAnsweredOnTheAskingConnectionOnly)
{
    auto ann_1 = connect(ann);
    auto ann_2 = connect(ann);
    ann_1.take();
    ann_2.take();
    // The unknown field must be ignored and not refused as malformed.
    ann_1.send(R"({"type":"presence.ping","extra":[1,2]})");
    EXPECT_EQ(ann_1.take(), strings({ R"({"type":"pong"})" }));
    EXPECT_TRUE(ann_2.take().empty());
}

TEST_F(RealtimeSessionTest, MalformedFramesGetAnErrorAndTheSessionGoesOn)
{
    auto ann_1 = connect(ann);
    ann_1.take();
    // In turn: no JSON at all, a missing body, a type in the wrong case, and a body that is not a
    // string.
    for (auto text : { "not json", R"({"type":"chat.send"})", R"({"type":"CHAT.SEND","body":"x"})", R"({"type":"chat.send","body":1})" }) {
        SCOPED_TRACE(text);
        ann_1.send(text);
        auto replies = ann_1.take();
        ASSERT_EQ(replies.size(), 1u);
        auto reply = json::parse(replies[0]);
        EXPECT_EQ(reply["type"], "error");
        EXPECT_EQ(reply["code"], "bad_request");
        // Only the start of the message is compared; the rest varies with what was wrong in the
        // frame.
        EXPECT_TRUE(reply["message"].get<std::string>().starts_with("malformed message: ")) << replies[0];
    }
    ann_1.send(R"({"type":"presence.ping"})");
    EXPECT_EQ(ann_1.take(), strings({ R"({"type":"pong"})" }));
}

TEST_F(RealtimeSessionTest, ChatBodiesAreTrimmedAndMeasuredInCodePoints)
{
    // Two bytes but one code point: 4000 of them take 8000 bytes and must pass, so a limit counted
    // in bytes would fail the test.
    std::string e_acute = "\xC3\xA9";
    auto repeat = [](std::string const& unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    struct Case {
        char const* name;
        std::string body;
        std::string stored; // empty: refused
        char const* refusal = "";
    };
    // The case with spaces around 4000 characters is 4004 long as sent and passes, so the length
    // must be measured after trimming. The two cases of 4001 sit just past the limit.
    Case const cases[] = {
        { "inner white space stays", " \t\n\xC2\xA0" "hi  there\xE3\x80\x80\xE2\x80\xA8", "hi  there" },
        { "U+0085 and U+2000..U+200A are white space", "\xC2\x85\xE2\x80\x8Ax\xE2\x80\x80", "x" },
        { "U+200B and U+FEFF are not", "\xE2\x80\x8B", "\xE2\x80\x8B" },
        { "only white space", " \r\n\t\xE3\x80\x80 ", "", "body cannot be empty" },
        { "empty", "", "", "body cannot be empty" },
        { "4000 ASCII characters", repeat("x", 4000), repeat("x", 4000) },
        { "4000 characters after trimming", "  " + repeat("y", 4000) + "  ", repeat("y", 4000) },
        { "4001 characters", repeat("x", 4001), "", "message too long (max 4000 chars)" },
        { "4000 non-ASCII characters", repeat(e_acute, 4000), repeat(e_acute, 4000) },
        { "4001 non-ASCII characters", repeat(e_acute, 4001), "", "message too long (max 4000 chars)" },
    };
    auto ann_1 = connect(ann);
    ann_1.take();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ann_1.send(json { { "type", "chat.send" }, { "body", c.body } }.dump());
        auto replies = ann_1.take();
        ASSERT_EQ(replies.size(), 1u);
        auto reply = json::parse(replies[0]);
        // An empty `stored` marks a refusal, which works because no accepted body can be empty
        // after trimming.
        if (c.stored.empty()) {
            EXPECT_EQ(reply, (json { { "code", "bad_request" }, { "message", c.refusal }, { "type", "error" } }));
        } else {
            EXPECT_EQ(reply["type"], "chat.msg");
            EXPECT_EQ(reply["body"], c.stored);
        }
    }
    // Refused bodies are never stored.
    EXPECT_EQ(stored_bodies().size(), 6u);
}

TEST_F(RealtimeSessionTest, ChatPastTheSendRateGetsAnErrorAndIsNotStored)
{
    auto ann_1 = connect(ann);
    auto ann_2 = connect(ann, "other key");
    ann_1.take();
    ann_2.take();
    int echoed = 0;
    int refused = 0;
    // Both of Ann's connections draw on one rate.
    for (int i = 0; i < 40; ++i) {
        // Even numbers go to the first connection and odd ones to the second. Their session keys
        // differ, so the shared rate has to belong to the user and not to the session.
        auto& connection = i % 2 == 0 ? ann_1 : ann_2;
        connection.send(json { { "type", "chat.send" }, { "body", "hello " + std::to_string(i) } }.dump());
        for (auto const& text : connection.take()) {
            auto reply = json::parse(text);
            if (reply["type"] == "chat.msg") {
                ++echoed;
            } else {
                ++refused;
                EXPECT_EQ(reply, (json { { "code", "too_many_requests" }, { "message", "sending too fast; wait a moment" }, { "type", "error" } }));
            }
        }
    }
    // Ranges and not exact numbers, because how many get through depends on how long the loop
    // takes. With 40 messages in all, at least 10 refusals mean at most 30 echoes.
    EXPECT_GE(echoed, 20);
    EXPECT_GE(refused, 10);
    EXPECT_EQ(echoed + refused, 40);
    // Each echo must stand for one stored row, and a refused message must leave none.
    EXPECT_EQ(stored_bodies().size(), static_cast<std::size_t>(echoed));
}

TEST_F(RealtimeSessionTest, ChatIsEchoedFirstAndDeliveredToTheRecipientsOnly)
{
    struct Case {
        char const* name;
        json to;
        std::vector<int> copies; // ann_2, bob_1, bob_2, cy_1
    };
    Case const cases[] = {
        { "to all staff", nullptr, { 0, 1, 1, 1 } },
        { "to one colleague's every connection", "u-b", { 0, 1, 1, 0 } },
        { "to oneself: stored and echoed only", "u-a", { 0, 0, 0, 0 } },
        { "to a colleague who is offline: stored and echoed", "u-d", { 0, 0, 0, 0 } },
    };
    auto ann_1 = connect(ann);
    auto ann_2 = connect(ann);
    auto bob_1 = connect(bob);
    auto bob_2 = connect(bob);
    auto cy_1 = connect(cy);
    // The order has to match the columns of `copies`, which are looked up by the same index.
    std::vector<Connection*> others { &ann_2, &bob_1, &bob_2, &cy_1 };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties what the connecting and the previous case left behind, so the counts below
        // belong to this case alone.
        ann_1.take();
        for (auto* other : others)
            other->take();

        ann_1.send(json { { "type", "chat.send" }, { "to", c.to }, { "body", " hello " } }.dump());

        auto echo = ann_1.take();
        ASSERT_EQ(echo.size(), 1u);
        auto message = json::parse(echo[0]);
        EXPECT_EQ(message["type"], "chat.msg");
        EXPECT_EQ(message["kind"], "text");
        EXPECT_EQ(message["body"], "hello");
        EXPECT_EQ(message["to"], c.to);
        EXPECT_EQ(message["from"], (json { { "display_name", "Ann" }, { "user_id", "u-a" } }));
        // 36 characters is the length of a UUID in its usual text form.
        EXPECT_EQ(message["id"].get<std::string>().size(), 36u);
        EXPECT_TRUE(message["sent_at"].get<std::string>().ends_with("+00:00"));
        for (std::size_t i = 0; i < others.size(); ++i) {
            auto received = others[i]->take();
            EXPECT_EQ(static_cast<int>(received.size()), c.copies[i]) << "connection " << i;
            // Recipients get the very text of the echo, byte for byte, and not a message put
            // together again for each of them.
            for (auto const& text : received)
                EXPECT_EQ(text, echo[0]);
        }
    }
    // One row for each case: a message is kept even when nobody but the sender hears of it.
    EXPECT_EQ(stored_bodies(), strings({ "hello", "hello", "hello", "hello" }));
}

TEST_F(RealtimeSessionTest, AnUnknownRecipientGetsTheInternalErrorAndNoEcho)
{
    auto ann_1 = connect(ann);
    auto bob_1 = connect(bob);
    ann_1.take();
    bob_1.take();

    ann_1.send(R"({"type":"chat.send","to":"u-nobody","body":"hi"})");

    // Saving comes before any delivery, so a failed save leaves no echo and no copy. The sender
    // gets a general text that does not say the recipient is unknown.
    EXPECT_EQ(ann_1.take(), strings({ R"({"code":"internal","message":"could not save message","type":"error"})" }));
    EXPECT_TRUE(bob_1.take().empty());
    EXPECT_TRUE(stored_bodies().empty());
}

TEST_F(RealtimeSessionTest, AChatMessageWaitsForTheDatabaseOffTheNetworkThread)
{
    auto ann_1 = connect(ann);
    auto bob_1 = connect(bob);
    ann_1.take();
    bob_1.take();

    // The network thread runs the frame and a timer. While another holder
    // keeps the database lock, the insert waits on the database thread: the
    // timer still fires and nobody hears of the message yet.
    boost::asio::io_context network;
    // Both flags are set on the network thread and read on this one, hence atomic.
    std::atomic<bool> timer_fired = false;
    std::atomic<bool> handled = false;
    // A named string, because the coroutine first runs later, on the network thread, and the text
    // has to live until it is done.
    std::string const frame = R"({"type":"chat.send","body":"held"})";
    boost::asio::steady_timer timer(network, std::chrono::milliseconds(20));
    timer.async_wait([&](boost::system::error_code) { timer_fired = true; });
    // This only queues the work; neither the frame nor the timer gets going before the thread
    // below runs the io_context.
    boost::asio::co_spawn(network, ann_1.session->handle_text(frame), [&](std::exception_ptr) { handled = true; });
    std::thread network_thread;
    {
        // The lock is taken before the network thread starts, so the insert cannot slip in ahead
        // of it.
        auto guard = state.db->lock();
        network_thread = std::thread([&] { network.run_for(test::handler_timeout); });
        auto const give_up = std::chrono::steady_clock::now() + test::handler_timeout;
        while (!timer_fired && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(timer_fired);
        // The timer has fired while the frame is unfinished. A handler that waited for the lock on
        // the network thread itself could have kept the timer from firing.
        EXPECT_FALSE(handled);
        EXPECT_TRUE(ann_1.take().empty());
        EXPECT_TRUE(bob_1.take().empty());
    }
    // Joined after the scope has released the lock: the insert can finish now, and the thread ends
    // once it has no work left. Joining while the lock is held would leave the insert stuck until
    // the time limit.
    network_thread.join();
    EXPECT_TRUE(handled);
    auto echo = ann_1.take();
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(json::parse(echo[0])["body"], "held");
    EXPECT_EQ(bob_1.take(), echo);
    EXPECT_EQ(stored_bodies(), strings({ "held" }));
}

} // namespace
} // namespace velmora
