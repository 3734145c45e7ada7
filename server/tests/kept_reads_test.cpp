// A note read or a search made again by the same session is answered from
// the kept read only while that answer still holds: every change that would
// alter a fresh read's answer (the notes, the session, the user, the access
// rules, the body files, the clock) makes the next read a fresh one.

#include "auth/held_sessions.hpp"
#include "auth/session_token.hpp"
#include "core/os_file.hpp"
#include "core/time_format.hpp"
#include "kept_reads.hpp"
#include "routes/api_read.hpp"
#include "test_support/content_fixture.hpp"
#include "velmora/test_support/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;
using namespace std::chrono_literals;

class KeptReadsTest : public ::testing::Test {
protected:
    // One reader of one note in a docket of their own.
    struct Subject {
        AuthUser user;
        std::string token;
        std::int64_t notebook = 0;
        std::string note;
    };

    void SetUp() override { clinic.serve(api_read_router()); }

    static constexpr std::string_view body = "Seen today; \"well\".";

    Subject add_subject()
    {
        Subject subject;
        subject.user = clinic.add_user({ .role = Role::Doctor });
        subject.token = clinic.sign_in(subject.user);
        subject.notebook = clinic.add_notebook({ .owner_user_id = subject.user.id });
        subject.note = clinic.add_note({ .notebook_id = subject.notebook, .title = "Visit", .body = std::string(body) });
        // As the server writes its rows: with what tells a damaged file.
        clinic.exec(fmt::format("UPDATE notes SET body_size = {}, body_sha256 = '{}' WHERE id = '{}'", body.size(), test::sha256_hex(body),
            subject.note));
        return subject;
    }

    // A body file changed within the last second or so is checked whole at
    // every read and never kept; past that the body store keeps its text.
    void wait_until_settled(std::vector<std::string> const& notes)
    {
        auto const settled = [&] {
            auto const now = std::chrono::system_clock::now().time_since_epoch();
            for (auto const& id : notes) {
                os::FileInfo info {};
                if (os::path_info(clinic.data_dir() / "notes" / (id + ".md"), info) != 0
                    || now - std::chrono::nanoseconds(info.changed_ns) < 2s)
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(test::wait_until(settled, 10s));
    }

    // `count` subjects, their body files settled.
    std::vector<Subject> settled_subjects(std::size_t count)
    {
        std::vector<Subject> subjects;
        std::vector<std::string> notes;
        for (std::size_t i = 0; i < count; ++i) {
            subjects.push_back(add_subject());
            notes.push_back(subjects.back().note);
        }
        wait_until_settled(notes);
        return subjects;
    }

    std::uint64_t answered() const { return clinic.state().kept_reads->answered(); }

    // Asks for `path` three times: a read is kept once asked for again, so
    // the first two are made afresh and the third must come from the kept
    // one, each the same reply.
    void read_until_kept(std::string const& path, std::string const& token)
    {
        auto const before = answered();
        auto first = clinic.get(path, token);
        ASSERT_EQ(first.status_code(), 200u);
        EXPECT_EQ(clinic.get(path, token).body, first.body);
        EXPECT_EQ(answered(), before);
        EXPECT_EQ(clinic.get(path, token).body, first.body);
        EXPECT_EQ(answered(), before + 1);
    }
    void read_until_kept(Subject const& subject) { read_until_kept("/api/notes/" + subject.note, subject.token); }

    ContentFixture clinic;
};

TEST_F(KeptReadsTest, AnyChangeThatAltersTheAnswerMakesTheNextReadFresh)
{
    struct Case {
        char const* name;
        std::function<void(Subject const&)> change;
        unsigned status;
        // For a 200: one field of the note and its value.
        char const* field = nullptr;
        nlohmann::json value = nullptr;
    };
    auto other = clinic.add_user({ .role = Role::Doctor });
    Case const cases[] = {
        { "nothing changes", [](Subject const&) { }, 200, "title", "Visit" },
        { "another note is changed", [&](Subject const& s) { clinic.add_note({ .notebook_id = s.notebook, .title = "Elsewhere" }); }, 200, "title", "Visit" },
        { "the title is changed",
            [&](Subject const& s) { clinic.exec(fmt::format("UPDATE notes SET title = 'Follow-up' WHERE id = '{}'", s.note)); }, 200,
            "title", "Follow-up" },
        { "the session is signed out",
            [&](Subject const& s) { clinic.exec(fmt::format("DELETE FROM sessions WHERE user_id = '{}'", s.user.id)); }, 401 },
        { "the user is made inactive",
            [&](Subject const& s) { clinic.exec(fmt::format("UPDATE users SET active = 0 WHERE id = '{}'", s.user.id)); }, 401 },
        { "the docket goes to another doctor",
            [&](Subject const& s) {
                clinic.exec(fmt::format("UPDATE notebooks SET owner_user_id = '{}' WHERE id = {}", other.id, s.notebook));
            },
            404 },
        // Still read, from the bin.
        { "the note is deleted",
            [&](Subject const& s) { clinic.exec(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = '{}'", s.note)); }, 200,
            "is_deleted", true },
        // Not a commit: only the file's look tells.
        { "the body file is overwritten behind the server's back",
            [&](Subject const& s) { std::ofstream(clinic.data_dir() / "notes" / (s.note + ".md"), std::ios::trunc) << "Seen today; \"ill!\"."; },
            500 },
    };
    auto const subjects = settled_subjects(std::size(cases));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        auto const& subject = subjects[i];
        SCOPED_TRACE(c.name);
        read_until_kept(subject);
        c.change(subject);
        auto reply = clinic.get("/api/notes/" + subject.note, subject.token);
        ASSERT_EQ(reply.status_code(), c.status);
        if (c.field)
            EXPECT_EQ(body_json(reply)[c.field], c.value);
    }
}

TEST_F(KeptReadsTest, ASearchMadeAgainIsAnsweredAsItWasUntilWhatItShowsChanges)
{
    struct Case {
        char const* name;
        std::function<void(Subject const&)> change;
        unsigned status;
        std::size_t hits = 0; // for a 200
        // Each hit's excerpt names this (the old body's word, or the damage).
        char const* excerpt = nullptr;
    };
    Case const cases[] = {
        { "nothing changes", [](Subject const&) { }, 200, 1, "<b>well</b>" },
        { "a matching note is added",
            [&](Subject const& s) { clinic.add_note({ .notebook_id = s.notebook, .title = "Later", .body = std::string(body) }); }, 200, 2,
            "<b>well</b>" },
        { "the session is signed out",
            [&](Subject const& s) { clinic.exec(fmt::format("DELETE FROM sessions WHERE user_id = '{}'", s.user.id)); }, 401 },
        // Not a commit: only the file's look tells. The note is still found
        // by its words, and its hit says its body is damaged.
        { "the body file is overwritten behind the server's back",
            [&](Subject const& s) { std::ofstream(clinic.data_dir() / "notes" / (s.note + ".md"), std::ios::trunc) << "Seen today; \"ill!\"."; },
            200, 1, "damaged" },
    };
    auto const subjects = settled_subjects(std::size(cases));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        auto const& subject = subjects[i];
        SCOPED_TRACE(c.name);
        // Each doctor sees only the own docket: one hit, until one is added.
        read_until_kept("/api/search?q=well", subject.token);
        // Another page is another answer.
        auto const before = answered();
        for (int ask = 0; ask < 3; ++ask)
            EXPECT_EQ(body_json(clinic.get("/api/search?q=well&offset=1", subject.token))["hits"].size(), 0u);
        EXPECT_EQ(answered(), before + 1);
        EXPECT_EQ(body_json(clinic.get("/api/search?q=well", subject.token))["hits"].size(), 1u);
        EXPECT_EQ(answered(), before + 2);

        c.change(subject);
        auto reply = clinic.get("/api/search?q=well", subject.token);
        ASSERT_EQ(reply.status_code(), c.status);
        if (c.status != 200)
            continue;
        auto const hits = body_json(reply)["hits"];
        ASSERT_EQ(hits.size(), c.hits);
        for (auto const& hit : hits)
            EXPECT_NE(hit["snippet"].get<std::string>().find(c.excerpt), std::string::npos) << hit["snippet"];
    }
}

// Each excerpt's body file must be vouched for on its own, by its digest:
// a search is kept only when every one can be, and answered from what was
// kept only while every one still is.
TEST_F(KeptReadsTest, ASearchIsKeptOnlyWhileEveryExcerptsBodyIsProvablyTheSame)
{
    auto const overwrite = [&](std::string const& note, std::string_view text) {
        std::ofstream(clinic.data_dir() / "notes" / (note + ".md"), std::ios::trunc) << text;
    };
    auto const search = [&](Subject const& s) { return clinic.get("/api/search?q=well", s.token); };

    // Two hits; the second one's file is overwritten: the search is made
    // afresh, and that hit says its body is damaged.
    auto two = add_subject();
    auto second = clinic.add_note({ .notebook_id = two.notebook, .title = "Visit", .body = std::string(body) });
    clinic.exec(fmt::format("UPDATE notes SET body_size = {}, body_sha256 = '{}' WHERE id = '{}'", body.size(), test::sha256_hex(body), second));
    // Damaged before the first search: nothing to keep.
    auto damaged = add_subject();
    overwrite(damaged.note, "Seen today; \"ill!\".");
    // A row from before the digests: a changed file, once checked again,
    // would pass as whole with other words, so its search is never kept.
    auto legacy = add_subject();
    clinic.exec(fmt::format("UPDATE notes SET body_size = NULL, body_sha256 = NULL WHERE id = '{}'", legacy.note));
    wait_until_settled({ two.note, second, damaged.note, legacy.note });

    read_until_kept("/api/search?q=well", two.token);
    auto first = search(two);
    ASSERT_EQ(body_json(first)["hits"].size(), 2u);
    auto before = answered();
    overwrite(body_json(first)["hits"][1]["note_id"].get<std::string>(), "Seen today; \"ill!\".");
    auto fresh = body_json(search(two));
    EXPECT_EQ(answered(), before);
    EXPECT_NE(fresh["hits"][1]["snippet"].get<std::string>().find("damaged"), std::string::npos) << fresh;

    before = answered();
    for (auto const* subject : { &damaged, &legacy }) {
        for (int ask = 0; ask < 3; ++ask)
            ASSERT_EQ(search(*subject).status_code(), 200u);
    }
    EXPECT_EQ(answered(), before);
    overwrite(legacy.note, "Seen yesterday; quite unwell today, sadly.");
    wait_until_settled({ legacy.note });
    // A note read checks the changed file whole again.
    ASSERT_EQ(clinic.get("/api/notes/" + legacy.note, legacy.token).status_code(), 200u);
    auto const hits = body_json(search(legacy))["hits"];
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NE(hits[0]["snippet"].get<std::string>().find("quite"), std::string::npos) << hits;
}

// A read is kept once asked for again between the same two changes. Marks
// decide only what is kept, never what is answered; but a mark of another
// read or another stamp counted as an ask would bring back the cost of
// keeping reads made once, and a read that began before a change must not
// wipe the marks made since.
TEST_F(KeptReadsTest, AReadIsWorthKeepingOnlyWhenAskedForAgainBetweenTheSameTwoChanges)
{
    using Kind = KeptReads::Kind;
    auto& kept = *clinic.state().kept_reads;
    auto const& db = *clinic.state().db;
    auto const before_change = KeptReads::stamp_of(db);
    ASSERT_TRUE(before_change);
    EXPECT_FALSE(kept.asked_before(db, "token", Kind::Note, "note", *before_change));
    clinic.add_user({ .role = Role::Nurse });
    auto const stamp = KeptReads::stamp_of(db);
    ASSERT_TRUE(stamp);
    ASSERT_NE(*stamp, *before_change);

    struct Ask {
        char const* token;
        Kind kind;
        char const* key;
    };
    // The first is asked for again, but after a change; the others differ
    // from it in one thing each.
    Ask const asks[] = {
        { "token", Kind::Note, "note" },
        { "other token", Kind::Note, "note" },
        { "token", Kind::Search, "note" },
        { "token", Kind::Note, "other note" },
    };
    for (auto const& ask : asks)
        EXPECT_FALSE(kept.asked_before(db, ask.token, ask.kind, ask.key, *stamp)) << ask.token << " " << ask.key;
    // Late: its step began before the change.
    EXPECT_FALSE(kept.asked_before(db, "token", Kind::Note, "note", *before_change));
    for (auto const& ask : asks)
        EXPECT_TRUE(kept.asked_before(db, ask.token, ask.kind, ask.key, *stamp)) << ask.token << " " << ask.key;
}

TEST_F(KeptReadsTest, AKeptReadIsOnlyEverTheSessionsOwn)
{
    auto subject = add_subject();
    // Signed in first: a sign-in commits, and a commit alone would send the
    // reads below to a reader.
    auto nurse = clinic.sign_in(clinic.add_user({ .role = Role::Nurse }));
    auto second_session = clinic.sign_in(subject.user);
    wait_until_settled({ subject.note });
    read_until_kept(subject);
    // Same note, nothing committed, other sessions: the nurse may not read
    // a doctor's private docket, an unknown token is no one, and the same
    // doctor's other session is looked up afresh.
    auto const before = answered();
    EXPECT_EQ(clinic.get("/api/notes/" + subject.note, nurse).status_code(), 404u);
    EXPECT_EQ(clinic.get("/api/notes/" + subject.note, "no such token").status_code(), 401u);
    EXPECT_EQ(clinic.get("/api/notes/" + subject.note, second_session).status_code(), 200u);
    EXPECT_EQ(answered(), before);
    // The kept read still stands for its own session.
    EXPECT_EQ(clinic.get("/api/notes/" + subject.note, subject.token).status_code(), 200u);
    EXPECT_EQ(answered(), before + 1);
}

TEST_F(KeptReadsTest, ASessionThatExpiresOrIsHeldInMemoryEndsItsKeptReads)
{
    // Expiry is a matter of the clock, not of a commit.
    auto expiring = add_subject();
    // A session held in memory (signed in while the disk was full) ends
    // without a commit too.
    auto held = add_subject();
    held.token = "held-session-token";
    held_sessions().keep({ session_key(held.token), held.user.id, std::chrono::system_clock::now() + 1h }, 8);
    wait_until_settled({ expiring.note, held.note });

    read_until_kept(held);
    ASSERT_TRUE(held_sessions().end(session_key(held.token)));
    EXPECT_EQ(clinic.get("/api/notes/" + held.note, held.token).status_code(), 401u);

    auto const expires_at = std::chrono::system_clock::now() + 3s;
    clinic.exec(fmt::format("UPDATE sessions SET expires_at = '{}' WHERE user_id = '{}'", format_rfc3339(expires_at), expiring.user.id));
    read_until_kept(expiring);
    ASSERT_TRUE(test::wait_until([&] { return std::chrono::system_clock::now() > expires_at; }, 10s));
    EXPECT_EQ(clinic.get("/api/notes/" + expiring.note, expiring.token).status_code(), 401u);
}

} // namespace
} // namespace velmora
