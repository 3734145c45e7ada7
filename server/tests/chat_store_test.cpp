// Chat storage: what the inserts write, the history record's keys, the
// retention purge measured in time, thread selection and read marks.

#include "store/chat.hpp"
#include "velmora/common/strict_json.hpp"
#include "test_support/realtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::must;
using test::query_texts;
using test::realtime::sent_at_ago;

// Holds three users: one to act as the caller, one as the other half of a pair thread, and a third
// whose messages must stay out of that thread.
class ChatStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto guard = state.db->lock();
        for (auto const& user : { test::realtime::ChatUser { "u-a", "Ann" }, { "u-b", "Bob" }, { "u-c", "Cy" } })
            test::realtime::add_user(*guard, user);
    }

    // Stores a text message with the given id and time.
    void text(std::string const& id, std::string const& from, std::optional<std::string> to, std::string const& sent_at)
    {
        // The lock is a temporary that ends with this statement, and tests close their own guard's
        // block before they call this helper. The body is built from the id, which the history
        // record test relies on when it expects "body of m-1".
        must(insert_chat_text(*state.db->lock(), ChatTextRow { id, from, std::move(to), "body of " + id, sent_at }));
    }

    std::vector<std::string> column(std::string const& sql)
    {
        auto guard = state.db->lock();
        return query_texts(*guard, sql);
    }

    // Returns the ids in the order the history came back, so comparing two lists checks selection
    // and order at once. Without a partner it asks for the all-staff thread.
    std::vector<std::string> history_ids(std::string const& caller, std::optional<std::string> with, std::int64_t limit = 100)
    {
        std::vector<std::string> ids;
        for (auto const& message : must(load_chat_history(*state.db->lock(), caller, with, limit)))
            ids.push_back(message.id);
        return ids;
    }

    AppState state = test::make_test_state();
};

TEST_F(ChatStoreTest, InsertsWriteTheirKindAndLeaveTheRestNull)
{
    // A message without a recipient is addressed to all staff and is stored with a NULL
    // to_user_id.
    text("m-1", "u-a", std::nullopt, "2025-01-02T03:04:05+00:00");
    must(insert_chat_share(*state.db->lock(), ChatShareRow { "m-2", "u-a", "u-b", "shared the note \"X\" with you", "2025-01-02T03:04:06+00:00", "note", "n-1", "X" }));

    // Each nullable column goes through ifnull, because a single NULL operand would turn the whole
    // joined text into NULL.
    EXPECT_EQ(column("SELECT kind || '|' || ifnull(to_user_id, 'NULL') || '|' || ifnull(shared_target_kind, 'NULL') || '|' || ifnull(shared_target_id, 'NULL') || '|' "
                     "|| ifnull(shared_target_name, 'NULL') || '|' || ifnull(read_at, 'NULL') FROM chat_messages ORDER BY id"),
        (std::vector<std::string> { "text|NULL|NULL|NULL|NULL|NULL", "share|u-b|note|n-1|X|NULL" }));
}

TEST_F(ChatStoreTest, AnUnknownRecipientFailsTheInsertAsADatabaseError)
{
    // The recipient has no user row, so the database refuses the insert. The empty table checked
    // below shows that no part of the message was kept.
    auto stored = insert_chat_text(*state.db->lock(), ChatTextRow { "m-1", "u-a", "u-nobody", "hi", sent_at_ago(0s) });
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind(), ApiErrorKind::Db);
    EXPECT_TRUE(column("SELECT id FROM chat_messages").empty());
}

TEST_F(ChatStoreTest, HistoryRecordsCarryNullableKeysAndLeaveOutUnsetShareKeys)
{
    text("m-1", "u-a", std::nullopt, "2025-01-02T03:04:05+00:00");
    must(insert_chat_share(*state.db->lock(), ChatShareRow { "m-2", "u-a", "u-b", "shared", "2025-01-02T03:04:06+00:00", "notebook", "17", "Doe" }));
    {
        auto guard = state.db->lock();
        // Written directly so that the read time is a known value; the record below must carry it
        // in exactly this form.
        must(guard->execute("UPDATE chat_messages SET read_at = '2025-01-03 00:00:00' WHERE id = 'm-2'"));
        // The sender's account is gone, but not through the cascade: the name reads as null.
        must(guard->execute("PRAGMA foreign_keys = OFF"));
        must(guard->execute("UPDATE chat_messages SET from_user_id = 'u-gone' WHERE id = 'm-1'"));
        // SQLite keeps this setting per connection, so it is switched back on before the
        // connection is used for anything else.
        must(guard->execute("PRAGMA foreign_keys = ON"));
    }
    // Only m-2 belongs to the pair now. A pair thread also includes all-staff messages from its
    // two users, but m-1's sender has just been changed to u-gone, who is neither of them.
    auto messages = must(load_chat_history(*state.db->lock(), "u-a", std::string("u-b"), 10));
    std::vector<std::string> records;
    for (auto const& message : messages)
        records.push_back(to_compact(message.to_record()));
    // The records are compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(records, (std::vector<std::string> {
                           R"({"id":"m-2","from_user_id":"u-a","from_display_name":"Ann","to_user_id":"u-b","body":"shared","sent_at":"2025-01-02T03:04:06+00:00","kind":"share","shared_target_kind":"notebook","shared_target_id":"17","shared_target_name":"Doe","read_at":"2025-01-03 00:00:00"})",
                       }));
    auto all_staff = must(load_chat_history(*state.db->lock(), "u-a", std::nullopt, 10));
    ASSERT_EQ(all_staff.size(), 1u);
    // Sender name and recipient stay in the record as null, while the three share keys and read_at
    // are left out entirely when they are unset.
    EXPECT_EQ(to_compact(all_staff[0].to_record()),
        R"({"id":"m-1","from_user_id":"u-gone","from_display_name":null,"to_user_id":null,"body":"body of m-1","sent_at":"2025-01-02T03:04:05+00:00","kind":"text"})");
}

// Text messages expire about 48 hours after sending, whether read or not. Shares follow another
// clock: once read they expire about 48 hours after the reading, and unread ones last about 30
// days from sending.
TEST_F(ChatStoreTest, PurgeDeletesByAgeMeasuredInTime)
{
    struct Case {
        char const* id;
        char const* kind;
        // Finer than hours so that cases can carry fractions of a second. The implicit conversion
        // of the nanosecond case compiles only where the clock's duration is at least that fine.
        std::chrono::system_clock::duration sent_ago;
        std::optional<std::chrono::hours> read_ago;
        bool survives;
    };
    // The cases sit on both sides of each limit: 47h59m stays and 48h1m goes, 29 days stays and 31
    // goes. The share sent 40 days ago and read an hour ago stays, so for a read share the time of
    // sending no longer counts. The text read an hour ago goes, so reading doesn't prolong a text.
    Case const cases[] = {
        { "text-47h", "text", 47h, std::nullopt, true },
        { "text-49h", "text", 49h, std::nullopt, false },
        { "text-49h-read-1h", "text", 49h, 1h, false },
        { "text-47h-nanos", "text", 47h + 123456789ns, std::nullopt, true },
        { "text-49h-micros", "text", 49h + 123400us, std::nullopt, false },
        { "text-47h59m", "text", 47h + 59min, std::nullopt, true },
        { "text-48h1m", "text", 48h + 1min, std::nullopt, false },
        { "share-read-49h", "share", 50h, 49h, false },
        { "share-read-47h", "share", 72h, 47h, true },
        { "share-unread-29d", "share", 29 * 24h, std::nullopt, true },
        { "share-unread-31d", "share", 31 * 24h, std::nullopt, false },
        { "share-40d-read-1h", "share", 40 * 24h, 1h, true },
        { "share-unread-3d", "share", 72h, std::nullopt, true },
    };
    {
        auto guard = state.db->lock();
        for (auto const& c : cases) {
            // A plain INSERT lets one statement serve both kinds, leaving the share columns and
            // read_at NULL.
            must(guard->execute("INSERT INTO chat_messages (id, from_user_id, to_user_id, body, sent_at, kind) VALUES (?1, 'u-a', 'u-b', 'x', ?2, ?3)",
                c.id, sent_at_ago(c.sent_ago), c.kind));
            if (c.read_ago)
                must(guard->execute("UPDATE chat_messages SET read_at = datetime('now', ?2) WHERE id = ?1",
                    c.id, "-" + std::to_string(c.read_ago->count()) + " hours"));
        }
    }

    must(purge_old_chat(*state.db->lock()));

    auto remaining = column("SELECT id FROM chat_messages");
    for (auto const& c : cases) {
        // Checks both directions: an expired row that stays is as much a failure as a fresh row
        // that goes.
        bool kept = std::find(remaining.begin(), remaining.end(), c.id) != remaining.end();
        EXPECT_EQ(kept, c.survives) << c.id;
    }
}

TEST_F(ChatStoreTest, PurgeBatchesDeleteAtMostTheirRowsAndSayHowMany)
{
    // The five texts are 49h to 49h4m old, all past the limit and each with its own time.
    for (int i = 0; i < 5; ++i)
        text("old-" + std::to_string(i), "u-a", std::nullopt, sent_at_ago(49h + std::chrono::minutes(i)));
    text("new", "u-a", std::nullopt, sent_at_ago(1h));
    // An expired share next to the expired texts, so that the batch limit has to cover both kinds
    // together.
    must(state.db->lock()->execute("INSERT INTO chat_messages (id, from_user_id, to_user_id, body, sent_at, kind) VALUES ('share-old', 'u-a', 'u-b', 'x', ?1, 'share')",
        sent_at_ago(31 * 24h)));

    std::vector<std::size_t> batches;
    // A batch smaller than the limit means that nothing expired is left. Six rows qualify, five
    // texts and one share, so the calls delete 4 and then 2. With exactly eight, a third call
    // returning 0 would end the loop. The lock is taken anew for each batch, which leaves others a
    // chance to use the database in between.
    for (;;) {
        batches.push_back(must(purge_old_chat_batch(*state.db->lock(), 4)));
        if (batches.back() < 4)
            break;
    }
    EXPECT_EQ(batches, (std::vector<std::size_t> { 4, 2 }));
    EXPECT_EQ(column("SELECT id FROM chat_messages"), std::vector<std::string> { "new" });
}

TEST_F(ChatStoreTest, HistoryAndPurgeWalkAnIndexInsteadOfSortingTheTable)
{
    // The statements as prepared by the store, run under EXPLAIN QUERY PLAN.
    struct Case {
        char const* name;
        // These are literal copies. When a statement in the store changes its filter or order, its
        // copy here has to change too, or the test goes on checking the old one.
        char const* sql;
    } const cases[] = {
        { "all staff", "SELECT id FROM chat_messages WHERE to_user_id IS NULL ORDER BY sent_at DESC LIMIT 500" },
        { "one run of a pair thread", "SELECT rowid FROM chat_messages WHERE from_user_id = 'u-a' AND to_user_id = 'u-b' ORDER BY sent_at DESC LIMIT 500" },
        { "an all-staff run of a pair thread", "SELECT rowid FROM chat_messages WHERE from_user_id = 'u-a' AND to_user_id IS NULL ORDER BY sent_at DESC LIMIT 500" },
        { "the purge's text rows", "SELECT rowid FROM chat_messages WHERE kind = 'text' AND sent_at < '2025-01-01' LIMIT 500" },
    };
    for (auto const& c : cases) {
        auto guard = state.db->lock();
        // With this prefix SQLite describes how it would run the statement instead of running it,
        // so the table may be empty.
        auto plan = must(guard->prepare(std::string("EXPLAIN QUERY PLAN ") + c.sql));
        std::string joined;
        while (must(plan.step()))
            joined += must(plan.text(3)) + "; ";
        // SQLite reports a separate sorting step as "USE TEMP B-TREE FOR ORDER BY". Its absence
        // means that the rows already leave the index in the wanted order, so a LIMIT can stop
        // early.
        EXPECT_EQ(joined.find("TEMP B-TREE"), std::string::npos) << c.name << ": " << joined;
        // A covering index serves as well as a plain one.
        EXPECT_NE(joined.find(" INDEX idx_chat_"), std::string::npos) << c.name << ": " << joined;
    }
}

TEST_F(ChatStoreTest, HistorySelectsTheThreadNewestFirstWithinTheLimit)
{
    // The leading number follows the sending time and the letters give sender and recipient, so
    // the expected lists can be checked by eye: 5-b-a is the fifth message, from u-b to u-a.
    text("1-a-all", "u-a", std::nullopt, "2025-01-02T03:04:01+00:00");
    text("2-b-all", "u-b", std::nullopt, "2025-01-02T03:04:02+00:00");
    text("3-c-all", "u-c", std::nullopt, "2025-01-02T03:04:03+00:00");
    text("4-a-b", "u-a", "u-b", "2025-01-02T03:04:04+00:00");
    text("5-b-a", "u-b", "u-a", "2025-01-02T03:04:05+00:00");
    text("6-c-a", "u-c", "u-a", "2025-01-02T03:04:06+00:00");
    text("7-b-c", "u-b", "u-c", "2025-01-02T03:04:07+00:00");
    // Same second with a fraction sorts after the whole second.
    text("8-a-b", "u-a", "u-b", "2025-01-02T03:04:07.500+00:00");

    struct Case {
        char const* name;
        std::optional<std::string> with;
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    // Seen by u-a. A pair thread holds the direct messages in both directions plus the all-staff
    // messages of either user, so 3-c-all, 6-c-a and 7-b-c stay out of the thread with u-b. The
    // limit keeps the newest of the combined thread: 2 leaves 8-a-b and 5-b-a. An empty partner id
    // matches nobody, and a partner equal to the caller must not list the caller's own messages
    // twice.
    Case const cases[] = {
        { "all staff", std::nullopt, 100, { "3-c-all", "2-b-all", "1-a-all" } },
        { "all staff, newest within the limit", std::nullopt, 2, { "3-c-all", "2-b-all" } },
        { "pair with both users' all-staff messages", "u-b", 100, { "8-a-b", "5-b-a", "4-a-b", "2-b-all", "1-a-all" } },
        { "pair, newest within the limit", "u-b", 2, { "8-a-b", "5-b-a" } },
        { "empty id: only the caller's own all-staff messages", "", 100, { "1-a-all" } },
        { "self: the caller's own all-staff messages", "u-a", 100, { "1-a-all" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(history_ids("u-a", c.with, c.limit), c.expected) << c.name;
}

TEST_F(ChatStoreTest, ReadMarksCoverTheCallersIncomingMessagesUpToTheCutOff)
{
    struct Case {
        char const* name;
        char const* caller;
        std::optional<std::string> thread_with;
        char const* up_to;
        // The sending time of the message named by up_to, or absent when no such message exists.
        std::optional<std::string> cut_off;
        // One entry per newly marked message, so a sender with two of them appears twice.
        std::vector<std::string> senders;
        std::vector<std::string> now_read;
    };
    // In the first case the cut-off is :04, which covers messages 1 to 3; message 4 is the
    // caller's own and 5 is later. In the pair case 9-c-all supplies :09 though it belongs to
    // another thread, and only 6-b-a qualifies, because u-b's all-staff messages are not marked
    // through the pair. In the third case the only message from u-a to u-b is sent at :07, after
    // the cut-off of :05, so nothing is marked, yet the cut-off is still reported.
    Case const cases[] = {
        { "all staff: everyone else's all-staff messages up to and including the cut-off",
            "u-a", std::nullopt, "4-a-all", "2025-01-02T03:04:04+00:00", { "u-b", "u-c", "u-b" }, { "1-b-all", "2-c-all", "3-b-all" } },
        { "pair: only the other user's messages to the caller",
            "u-a", "u-b", "9-c-all", "2025-01-02T03:04:09+00:00", { "u-b" }, { "6-b-a" } },
        { "the cut-off need not be in the thread", "u-b", "u-a", "5-c-all", "2025-01-02T03:04:05+00:00", {}, {} },
        { "an unknown message marks nothing", "u-a", std::nullopt, "no-such-id", std::nullopt, {}, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto guard = state.db->lock();
            // The cases reuse the same ids and leave read marks behind, so each starts from an
            // empty table. The inner block releases the guard before text() takes the lock itself.
            must(guard->execute("DELETE FROM chat_messages"));
        }
        text("1-b-all", "u-b", std::nullopt, "2025-01-02T03:04:01+00:00");
        text("2-c-all", "u-c", std::nullopt, "2025-01-02T03:04:02+00:00");
        text("3-b-all", "u-b", std::nullopt, "2025-01-02T03:04:03+00:00");
        text("4-a-all", "u-a", std::nullopt, "2025-01-02T03:04:04+00:00");
        text("5-c-all", "u-c", std::nullopt, "2025-01-02T03:04:05+00:00");
        text("6-b-a", "u-b", "u-a", "2025-01-02T03:04:06+00:00");
        text("7-a-b", "u-a", "u-b", "2025-01-02T03:04:07+00:00");
        // Sent at :10, after 9-c-all in spite of its smaller id. This makes the cut-off depend on
        // time and not on the order of ids or inserts.
        text("8-b-a", "u-b", "u-a", "2025-01-02T03:04:10+00:00");
        text("9-c-all", "u-c", std::nullopt, "2025-01-02T03:04:09+00:00");

        auto mark = must(mark_thread_read(*state.db->lock(), c.up_to, c.caller, c.thread_with));
        EXPECT_EQ(mark.cut_off, c.cut_off);
        auto senders = mark.sender_ids;
        // The order of the senders is left open, so both lists are sorted before they are
        // compared. Repeated ids stay in, so the number of marks per sender still counts.
        std::sort(senders.begin(), senders.end());
        auto expected_senders = c.senders;
        std::sort(expected_senders.begin(), expected_senders.end());
        EXPECT_EQ(senders, expected_senders);
        EXPECT_EQ(column("SELECT id FROM chat_messages WHERE read_at IS NOT NULL ORDER BY id"), c.now_read);
    }
}

TEST_F(ChatStoreTest, ASecondReadMarkKeepsTheFirstReadTime)
{
    text("1-b-a", "u-b", "u-a", "2025-01-02T03:04:01+00:00");
    text("2-b-a", "u-b", "u-a", "2025-01-02T03:04:02+00:00");
    must(mark_thread_read(*state.db->lock(), "1-b-a", "u-a", std::string("u-b")));
    {
        auto guard = state.db->lock();
        // Replaces the first mark with a time far in the past. Both marks may fall within the same
        // second, and then an overwritten read time would look unchanged.
        must(guard->execute("UPDATE chat_messages SET read_at = '2000-01-01 00:00:00' WHERE id = '1-b-a'"));
    }
    // This cut-off covers both messages, but only 2-b-a is still unread, so u-b is reported once.
    auto second = must(mark_thread_read(*state.db->lock(), "2-b-a", "u-a", std::string("u-b")));
    EXPECT_EQ(second.sender_ids, (std::vector<std::string> { "u-b" }));
    EXPECT_EQ(column("SELECT read_at FROM chat_messages WHERE id = '1-b-a'"), (std::vector<std::string> { "2000-01-01 00:00:00" }));
}

TEST_F(ChatStoreTest, AFailingCutOffLookupIsADatabaseErrorNotAnUnknownMessage)
{
    text("1-b-a", "u-b", "u-a", "2025-01-02T03:04:01+00:00");
    {
        auto guard = state.db->lock();
        // With the table renamed, the lookup of the cut-off fails as a statement. An unknown id
        // gives a successful result without a cut-off instead, and callers must be able to tell
        // the two apart.
        must(guard->execute("ALTER TABLE chat_messages RENAME TO chat_messages_elsewhere"));
    }
    auto mark = mark_thread_read(*state.db->lock(), "1-b-a", "u-a", std::string("u-b"));
    ASSERT_FALSE(mark.has_value());
    EXPECT_EQ(mark.error().kind(), ApiErrorKind::Db);
}

} // namespace
} // namespace velmora
