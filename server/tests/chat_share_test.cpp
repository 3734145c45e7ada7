// Share notices: the stored row, its text, and who receives it.

#include "realtime/share_notice.hpp"
#include "store/chat.hpp"
#include "test_support/realtime_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;
using test::must;
using test::realtime::FakeQueue;

// gtest builds a new fixture object for every test, so each one gets its own state and
// connections. The two users differ in role and name, which lets a test tell granter from grantee
// in the stored row and in the sent message.
class ChatShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both accounts must exist before a test shares anything, because the insert refuses a
        // recipient without a user row. The guard holds the database until SetUp returns.
        auto guard = state.db->lock();
        test::realtime::add_user(*guard, { ann.id, ann.display_name });
        test::realtime::add_user(*guard, { bob.id, bob.display_name });
    }

    // Registers a fresh queue with the hub under the user's id. Calling it twice for one user
    // gives that user two open connections, and the returned pointer lets the test read what was
    // delivered to each.
    std::shared_ptr<FakeQueue> connect(std::string const& user_id)
    {
        auto queue = std::make_shared<FakeQueue>();
        state.hub->register_connection(user_id, user_id, "key", queue);
        return queue;
    }

    std::vector<std::string> rows()
    {
        auto guard = state.db->lock();
        // In SQL, joining with || gives NULL as soon as one operand is NULL, so this query suits
        // only share rows, where every selected column is set. It has no ORDER BY, so compare
        // contents only when a single row is expected.
        return test::query_texts(*guard, "SELECT from_user_id || '>' || to_user_id || '|' || kind || '|' || body || '|' "
                                         "|| shared_target_kind || '|' || shared_target_id || '|' || shared_target_name FROM chat_messages");
    }

    AppState state = test::make_test_state();
    AuthUser ann { "u-a", "ann@clinic.test", "Ann", Role::Doctor };
    AuthUser bob { "u-b", "bob@clinic.test", "Bob", Role::Nurse };
};

TEST_F(ChatShareTest, TheBodyNamesANoteOnlyForTheKindNote)
{
    struct Case {
        char const* kind;
        char const* name;
        char const* body;
    };
    // Only the exact lower-case kind "note" reads as a note; "Note", "notebook" and the empty kind
    // read as a docket. Quotes inside the name are copied as they are, so Doe, "Jane" ends up with
    // doubled quotes.
    Case const cases[] = {
        { "note", "Visit 3", "shared the note \"Visit 3\" with you" },
        { "notebook", "Doe, \"Jane\"", "shared the docket \"Doe, \"Jane\"\" with you" },
        { "Note", "X", "shared the docket \"X\" with you" },
        { "", "", "shared the docket \"\" with you" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(share_notice_body(c.kind, c.name), c.body) << c.kind;
}

TEST_F(ChatShareTest, StoresTheNoticeAndSendsItToTheGranteeThenTheGranter)
{
    auto bob_1 = connect(bob.id);
    auto bob_2 = connect(bob.id);
    auto ann_1 = connect(ann.id);

    must(notify_share(state, ann, bob.id, "notebook", "17", "Doe"));

    EXPECT_EQ(rows(), (std::vector<std::string> { "u-a>u-b|share|shared the docket \"Doe\" with you|notebook|17|Doe" }));
    // Stops the test here if nothing was delivered, since texts[0] is read below.
    ASSERT_EQ(bob_1->texts.size(), 1u);
    EXPECT_EQ(bob_2->texts, bob_1->texts);
    EXPECT_EQ(ann_1->texts, bob_1->texts);
    auto message = json::parse(bob_1->texts[0]);
    EXPECT_EQ(message["kind"], "share");
    EXPECT_EQ(message["to"], "u-b");
    EXPECT_EQ(message["shared_target_id"], "17");
    // Comparing the whole object also shows that no other field of the granter, such as the email,
    // goes out with the message.
    EXPECT_EQ(message["from"], (json { { "display_name", "Ann" }, { "user_id", "u-a" } }));
    // The stored row is the same message as the one sent.
    auto stored = must(load_chat_history(*state.db->lock(), bob.id, ann.id, 10));
    ASSERT_EQ(stored.size(), 1u);
    // The id and time are made during the call, so the test can't know them beforehand and takes
    // them from the stored row.
    EXPECT_EQ(message["id"], stored[0].id);
    EXPECT_EQ(message["sent_at"], stored[0].sent_at);
}

TEST_F(ChatShareTest, ASelfGrantIsStoredOnceAndSentOnce)
{
    // Granter and grantee share this one connection, so sending once per role would leave two
    // texts in it.
    auto ann_1 = connect(ann.id);
    must(notify_share(state, ann, ann.id, "note", "n-1", "Plan"));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(ann_1->texts.size(), 1u);
}

TEST_F(ChatShareTest, AFailedInsertIsReturnedAndNothingIsSent)
{
    auto ann_1 = connect(ann.id);
    // This id is connected to the hub but has no user row. The insert therefore fails, while a
    // message sent in spite of that would still show up in the queue.
    auto stranger = connect("u-nobody");
    auto result = notify_share(state, ann, "u-nobody", "note", "n-1", "Plan");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ApiErrorKind::Db);
    EXPECT_TRUE(ann_1->texts.empty());
    EXPECT_TRUE(stranger->texts.empty());
    EXPECT_TRUE(rows().empty());
}

} // namespace
} // namespace velmora
