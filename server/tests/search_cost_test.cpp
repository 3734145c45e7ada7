// What one search may cost: the bounded excerpt against FTS5's own, the
// search route on a note that repeats one word 300,000 times, and the watch
// that stops a statement at its deadline or when its caller has gone.

#include "db/database.hpp"
#include "db/fts_snippet.hpp"
#include "db/statement_watch.hpp"
#include "routes/api_read.hpp"
#include "store/search.hpp"
#include "velmora/common/unicode.hpp"
#include "test_support/content_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;
using test::must;

// Every word is followed by a blank, the last one too: repeated("ab", 2) is "ab ab ". Expected
// excerpts made with it therefore have to drop the final byte.
std::string repeated(std::string_view word, std::size_t times)
{
    std::string text;
    text.reserve((word.size() + 1) * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += word;
        text += ' ';
    }
    return text;
}

// A table shaped like notes_fts that keeps its text, so FTS5's own snippet()
// can be set beside ours, which is handed the same text.
constexpr char const* excerpt_table = "CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize = 'porter unicode61')";

// Keeps the hits of every row a ranking offers.
struct EveryRowsHits final : HitCollector {
    std::map<std::int64_t, RowHits> rows;
    // Returning true asks for the row's hits, which then arrive through keep_hits(). The Ranks
    // collector further down returns false and gets ranks only.
    bool offer(std::int64_t, double) override { return true; }
    void keep_hits(std::int64_t rowid, RowHits hits) override { rows[rowid] = std::move(hits); }
};

// The same marks, ellipsis and window of 12 tokens as in the snippet() call below; the comparison
// means nothing if they drift apart.
constexpr ExcerptMarks marks { "<b>", "</b>", "…", 12 };

// Row 1 of `t` holds `body`; its hits under `match`, as a search ranks it.
EveryRowsHits hits_of_row_one(DbConnection& db, std::string const& body, std::string const& match)
{
    // Callers run many cases on one table, and each needs its text to be the only row.
    must(db.exec_batch("DELETE FROM t"));
    // The fixed title lets a case match in the title alone and so have a row without hits in its
    // body.
    must(db.execute("INSERT INTO t (rowid, title, body) VALUES (1, 'title words patient', ?1)", body));
    EveryRowsHits collector;
    // The 1 and 12 are the column and window that snippet() is given below. The second parameter
    // is the collector, bound on its own because it is an object and not an SQL value.
    auto statement = must(db.prepare("SELECT ranked_hits(t, 1, 12, ?2) FROM t WHERE t MATCH ?1"));
    must(statement.bind(1, match));
    must(bind_hit_collector(statement, 2, collector));
    // The select's own output is of no use here: running it to the end is what fills the
    // collector.
    must(statement.run());
    return collector;
}

// FTS5's excerpt and ours for `body` under `match`.
struct Excerpts {
    std::string fts5;
    std::string bounded;
};

Excerpts excerpts_of(DbConnection& db, std::string const& body, std::string const& match)
{
    auto collector = hits_of_row_one(db, body, match);
    auto statement = must(db.prepare("SELECT snippet(t, 1, '<b>', '</b>', '…', 12) FROM t WHERE t MATCH ?1"));
    must(statement.bind(1, match));
    // Both sides get the same marker, so a case that matches nothing would compare as equal.
    // Callers have to rule the marker out themselves.
    if (!must(statement.step()) || !collector.rows.contains(1))
        return { "<no row>", "<no row>" };
    auto cutter = must(ExcerptCutter::for_notes(db));
    // FTS5 reads the text from its table, while the cutter is handed `body` together with the hits
    // collected from it; the two must be the same text.
    return { must(statement.text(0)), must(cutter.cut(body, collector.rows.at(1), collector.phrase_sizes, marks)) };
}

// The excerpts below are checked against FTS5's own on a table made with
// notes_fts's tokenize option; notes_fts must still be made so.
TEST(BoundedSnippet, TheNotesIndexSplitsWordsAsTheCutterWasCheckedFor)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    auto statement = must(guard->prepare("SELECT sql FROM sqlite_schema WHERE name = 'notes_fts'"));
    ASSERT_TRUE(must(statement.step()));
    // Looks at the schema the real database is opened with, so a changed tokenizer there fails
    // here.
    EXPECT_NE(must(statement.text(0)).find(fmt::format("tokenize = '{}'", notes_fts_tokenize_option)), std::string::npos);
    // Ties the test table to the same option. Otherwise the comparisons could go on passing with a
    // tokenizer that notes_fts does not use.
    EXPECT_EQ(fmt::format("fts5(title, body, tokenize = '{}')", notes_fts_tokenize_option),
        std::string_view(excerpt_table).substr(std::string_view(excerpt_table).find("fts5(")));
}

// The route ranks with its own function; a page must rank as FTS5's bm25
// ranks it, to the last bit, with the phrases' row counts counted or given.
TEST(RankedHits, RanksAreFts5sOwn)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    must(guard->exec_batch(excerpt_table));
    // The three remainders vary how often each word occurs and how long the row is, so the ranks
    // differ. Every row has "chest" at least once; "routine" and "pain" are missing from some. Row
    // 1 (i = 0) is just "chest café".
    for (int i = 0; i < 40; ++i) {
        std::string body = repeated("routine", i % 7) + repeated("chest", 1 + i % 3) + repeated("pain", i % 5) + "café";
        must(guard->execute("INSERT INTO t (rowid, title, body) VALUES (?1, ?2, ?3)", std::int64_t(i + 1), fmt::format("visit {}", i % 4), body));
    }
    struct Ranks final : HitCollector {
        std::map<std::int64_t, double> ranks;
        bool offer(std::int64_t rowid, double rank) override
        {
            ranks[rowid] = rank;
            // Ranks are all that is wanted, so the row's hits are declined and keep_hits() has
            // nothing to do.
            return false;
        }
        void keep_hits(std::int64_t, RowHits) override { }
    };
    for (std::string const match : { "\"chest\"*", "\"chest\"* AND \"pain\"*", "\"visit\"* AND \"caf\"*", "\"rout\"* AND \"pain\"*" }) {
        SCOPED_TRACE(match);
        std::map<std::int64_t, double> fts5;
        auto own = must(guard->prepare("SELECT rowid, rank FROM t WHERE t MATCH ?1"));
        must(own.bind(1, match));
        // Read as a raw double: going through text could round it, and the comparison below is
        // exact.
        while (must(own.step()))
            fts5[must(own.integer(0))] = sqlite3_column_double(own.raw(), 1);
        // Without this a query that matches nothing would pass, as two empty maps are equal.
        ASSERT_FALSE(fts5.empty());

        Ranks counted;
        auto ranking = must(guard->prepare("SELECT ranked_hits(t, 1, 12, ?2) FROM t WHERE t MATCH ?1"));
        must(ranking.bind(1, match));
        must(bind_hit_collector(ranking, 2, counted));
        must(ranking.run());
        EXPECT_EQ(counted.ranks, fts5);

        // The same counts handed in beforehand, as a later search has them.
        Ranks given;
        // The first run left its row counts per phrase in the collector. Starting from them must
        // not change a single rank.
        given.phrase_rows = counted.phrase_rows;
        auto again = must(guard->prepare("SELECT ranked_hits(t, 1, 12, ?2) FROM t WHERE t MATCH ?1"));
        must(again.bind(1, match));
        must(bind_hit_collector(again, 2, given));
        must(again.run());
        EXPECT_EQ(given.ranks, fts5);
    }
}

TEST(BoundedSnippet, GivesWhatFts5GivesForNotesUnderTheBound)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    must(guard->exec_batch(excerpt_table));

    // Puts the only chest and cardiology hits after 300 sentences, so the best window lies far
    // from the start of the text.
    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += fmt::format("Visit {} went fine: no change. ", i);
    long_text += "Then chest pain and cardiology referral. More words follow here until the end of it.";

    struct Case {
        std::string name;
        std::string body;
        std::string match;
    };
    // The expected text is not written down: FTS5 supplies it. The cases aim at where a window may
    // start and end, such as sentence starts after a full stop or colon, hits at the very end and
    // phrases of several tokens, and at the bound itself with exactly bounded_snippet_hits hits.
    std::vector<Case> const cases {
        { "one hit mid-text", "Referred to cardiology for palpitations and chest pain after a long walk up the hill.", "\"cardio\"*" },
        { "short body, whole text", "Chest pain.", "\"chest\"*" },
        { "leading markup kept", "## Plan\n\n- **asthma** review in two weeks; inhaler technique checked twice", "\"asthma\"*" },
        { "sentence start wins", "Nothing much. Patient has asthma and asthma again, asthma three. Later notes say little more of it at all.",
            "\"asthma\"*" },
        { "two phrases, best window", long_text, "\"chest\"* AND \"cardio\"*" },
        { "hit near the end", long_text, "\"end\"*" },
        { "phrase of two tokens", "The x-ray showed nothing; a second x ray next week, then another x-ray.", "\"x-ray\"*" },
        { "colon starts a sentence", "Plan: review. Assessment: stable angina, stable since spring, no new pain reported today.", "\"stabl\"*" },
        { "a hundred hits", repeated("patient", 100), "\"patient\"*" },
        { "hit as the last token, window past the sentence start", "routine review of the ward rota. gamma seen again gamma seen again delta",
            "\"delta\"*" },
        { "accents, a token past the stemmer's length", "Le café était fermé; " + std::string(80, 'x') + " puis le café rouvrit après la pause.",
            "\"caf\"*" },
        { "hit only in the title", "Nothing here matches at all, only the words of the title do.", "\"title\"*" },
        { "empty body, title hit", "", "\"title\"*" },
        { "at the bound of the bounded excerpt", repeated("patient", bounded_snippet_hits), "\"patient\"*" },
        { "hits among sentences", repeated("patient. word", bounded_snippet_hits), "\"patient\"*" },
        { "best window late among sentences", repeated("a.", 3000) + repeated("patient", 50) + "and cardiology " + repeated("b.", 30),
            "\"patient\"* AND \"cardio\"*" },
        // A window centred on a phrase longer than itself starts after the
        // phrase's first token, and ends past the window from the hit.
        { "phrase of fourteen tokens", "a-b-c-d-e-f-g-h-i-j-k-l-m-n tail", "\"a-b-c-d-e-f-g-h-i-j-k-l-m-n\"*" },
        // Past the tokens whose bytes the first pass keeps: marked by
        // tokenizing again.
        { "hit after 70,000 tokens", repeated("filler", 70'000) + " then cardiology review. Nothing else.", "\"cardio\"*" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = excerpts_of(*guard, c.body, c.match);
        // Guards the next line, which would hold for two "<no row>" markers as well.
        EXPECT_NE(got.fts5, "<no row>");
        EXPECT_EQ(got.bounded, got.fts5);
    }
}

TEST(BoundedSnippet, PastTheBoundMarksTheFirstHitsAndEnds)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    must(guard->exec_batch(excerpt_table));

    // Twelve marked words fill one window. The trailing blank is cut off where this is used,
    // because the ellipsis follows the last mark directly.
    std::string const twelve = repeated("<b>patient</b>", 12);
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    // Past the bound the texts are spelled out instead of taken from FTS5. For the single hit the
    // window of 12 is 5 fillers, the hit, "seen today" and 4 tails, with an ellipsis at both ends
    // because text is left out on each side.
    std::vector<Case> const cases {
        // 300,000 hits: the first window, each word marked, cut with an ellipsis.
        { "repeated word", repeated("patient", 300'000), twelve.substr(0, twelve.size() - 1) + "…" },
        // Past the token bound with a single hit: the window around it.
        { "long note, one hit", repeated("filler", 10'000) + "patient seen today " + repeated("tail", 40),
            "…filler filler filler filler filler <b>patient</b> seen today tail tail tail tail…" },
    };
    // One cutter serves all cases, so cutting one text must leave nothing behind that affects the
    // next.
    auto cutter = must(ExcerptCutter::for_notes(*guard));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto collector = hits_of_row_one(*guard, c.body, "patient");
        ASSERT_TRUE(collector.rows.contains(1));
        EXPECT_EQ(must(cutter.cut(c.body, collector.rows.at(1), collector.phrase_sizes, marks)), c.expected);
    }
}

TEST(BoundedSnippet, StopsInsideItsOwnLoopsWhenTheStatementsWatchSaysSo)
{
    // The excerpt is cut outside any statement, so only its own loops can
    // stop it.
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    must(guard->exec_batch(excerpt_table));
    std::string const body = repeated("patient. seen", 200'000);
    // Collected before the watch exists: with it in force the ranking statement could be stopped,
    // and there would be no hits to cut from.
    auto collector = hits_of_row_one(*guard, body, "patient");
    ASSERT_TRUE(collector.rows.contains(1));
    auto cutter = must(ExcerptCutter::for_notes(*guard));
    auto excerpt = [&] { return cutter.cut(body, collector.rows.at(1), collector.phrase_sizes, marks); };
    // The check takes no argument and has to find the watch in force by itself; with none there is
    // no reason to stop.
    EXPECT_FALSE(StatementWatch::should_stop_here());
    {
        // The deadline is an hour away, so only the callback, which reports the caller as gone,
        // can be what stops the loops.
        StatementWatch watch(*guard, StatementWatch::Clock::now() + std::chrono::hours(1), [] { return true; });
        EXPECT_FALSE(excerpt().has_value());
        EXPECT_EQ(watch.stopped(), StatementWatch::Stop::Abandoned);
    }
    // Without the watch the same excerpt is made.
    EXPECT_FALSE(StatementWatch::should_stop_here());
    // Cutting again with the same cutter also shows that the stopped attempt did it no harm.
    EXPECT_NE(must(excerpt()).find("<b>patient</b>. seen"), std::string::npos);
}

TEST(SearchHits, LongTitlesNamesAndExcerptsAreCutOnACharacterBoundary)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    // Rows written before titles and names had a bound keep working, but a
    // search carries only so much of each.
    must(guard->exec_batch("INSERT INTO users (id, email, display_name, role, password_hash) VALUES "
                           "('00000000-0000-4000-8000-000000000001', 'a@x.test', 'A', 'admin', 'x')"));
    std::string const long_name = std::string(5000, 'n');
    // The text mixes one-byte and two-byte characters, so a cut made by counting bytes alone could
    // split one and fail the UTF-8 check below.
    std::string const long_title = "é" + repeated("tïtle", 2000); // 2-byte characters across the cut
    must(guard->execute("INSERT INTO notebooks (id, name, owner_user_id) VALUES (1, ?1, '00000000-0000-4000-8000-000000000001')", long_name));
    must(guard->execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id) VALUES "
                        "('00000000-0000-4000-8000-0000000000a1', 1, ?1, 'x.md', '2026-01-01', '2026-01-01', '00000000-0000-4000-8000-000000000001')", long_title));
    // The run of 20,000 exclamation marks holds no words, so the body is only two tokens and fits
    // whole into a window of 12. The excerpt is then limited by its bytes, not by its tokens.
    must(guard->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, title, ?1 FROM notes", "patient " + std::string(20000, '!') + " end"));
    AuthUser const admin { .id = "00000000-0000-4000-8000-000000000001", .email = "a@x.test", .display_name = "A", .role = Role::Admin };
    std::string const body = "patient " + std::string(20000, '!') + " end";
    // Stands in for the body file, which does not exist here. It has to return the same text that
    // was indexed, since the hits refer to it.
    auto stored_body = [&](std::string_view, store::BodyRef const&) -> Result<std::string> { return body; };
    auto hits = must(store::run_note_search(*guard, admin, "\"patient\"*", { .limit = 10, .offset = 0 }, stored_body));
    ASSERT_EQ(hits.size(), 1u);
    for (auto const* text : { &hits[0].notebook_name, &hits[0].title, &hits[0].snippet }) {
        EXPECT_LE(text->size(), store::search_hit_text_bytes);
        // A cut may give up a few bytes to end on a whole character, or to make room for an
        // ellipsis, but not 8 or more.
        EXPECT_GT(text->size(), store::search_hit_text_bytes - 8);
        EXPECT_TRUE(is_valid_utf8(*text));
    }
    // The title is a plain prefix, with no ellipsis added, unlike the excerpt checked next.
    EXPECT_TRUE(long_title.starts_with(hits[0].title));
    EXPECT_TRUE(hits[0].snippet.starts_with("<b>patient</b> !!!"));
    // The ellipsis is there and counts towards the bound, and the cut falls among the exclamation
    // marks, before " end".
    EXPECT_TRUE(hits[0].snippet.ends_with("!…"));
}

class SearchCostRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        clinic.serve(api_read_router());
        nurse = clinic.add_user({ .role = Role::Nurse });
        // Shared, so that the nurse's search reaches it.
        notebook = clinic.add_notebook({ .name = "Ward", .is_shared = 1 });
    }

    // `q` goes into the URL as it is, which lets a caller append further parameters, as in
    // "patient&limit=10". A text with blanks or reserved characters would have to be encoded
    // first.
    nlohmann::json search(std::string const& q)
    {
        auto reply = clinic.get("/api/search?q=" + q, clinic.sign_in(nurse));
        EXPECT_EQ(reply.status_code(), 200u) << reply.body;
        return body_json(reply);
    }

    ContentFixture clinic;
    AuthUser nurse;
    std::int64_t notebook = 0;
};

TEST_F(SearchCostRoute, ExcerptsUnderTheBoundAreFts5sOwnAndTheRepeatedWordNoteIsBounded)
{
    clinic.add_note({ .notebook_id = notebook, .title = "Repeated", .body = repeated("patient", 300'000), .created_by_user_id = nurse.id });
    // Gives 100 hits, which keeps this note under the bound, where the excerpt must equal FTS5's
    // own.
    std::string const hundred = repeated("patient. seen", 100);
    clinic.add_note({ .notebook_id = notebook, .title = "A hundred", .body = hundred, .created_by_user_id = nurse.id });

    auto hits = search("patient&limit=10")["hits"];
    ASSERT_EQ(hits.size(), 2u);
    // Looked up by title, so the test does not depend on which note ranks higher.
    std::map<std::string, std::string> by_title;
    for (auto const& hit : hits)
        by_title[hit["title"].get<std::string>()] = hit["snippet"].get<std::string>();

    std::string const twelve = repeated("<b>patient</b>", 12);
    EXPECT_EQ(by_title["Repeated"], twelve.substr(0, twelve.size() - 1) + "…");
    // Under the bound the route answers exactly what FTS5's snippet() gives
    // for the body file's text.
    auto database = must(Database::open_in_memory());
    // A second database with the table that keeps its text, since snippet() needs the text in the
    // table.
    auto guard = database->lock();
    must(guard->exec_batch(excerpt_table));
    EXPECT_EQ(by_title["A hundred"], excerpts_of(*guard, hundred, "\"patient\"*").fts5);
}

TEST_F(SearchCostRoute, AClientThatHasGoneGetsTheUnavailableAnswer)
{
    clinic.add_note({ .notebook_id = notebook, .title = "Note", .body = "patient seen", .created_by_user_id = nurse.id });
    auto request = make_request(http::verb::get, "/api/search?q=patient");
    request.headers.set(http::field::authorization, "Bearer " + clinic.sign_in(nurse));
    // Already gone when the search starts, so the outcome does not depend on timing. The route
    // must turn the stopped search into a 503 and not into an empty list of hits.
    request.client_gone = [] { return true; };
    auto reply = clinic.send(request);
    EXPECT_EQ(reply.status_code(), 503u);
    EXPECT_EQ(reply.body,
        R"({"error":"service unavailable: search took too long or too many searches are running; try more specific words","code":"unavailable"})");
}

// ---- the watch ----

// Counts to `n` in many small virtual-machine steps.
constexpr char const* long_count = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ?1) SELECT count(*) FROM c";

TEST(StatementWatch, StopsAtTheDeadlineOrWhenAbandonedAndLeavesTheConnectionClean)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    using Clock = StatementWatch::Clock;

    struct Case {
        std::string name;
        std::chrono::milliseconds deadline;
        bool abandon;
        StatementWatch::Stop expected;
    };
    Case const cases[] = {
        { "deadline", std::chrono::milliseconds(30), false, StatementWatch::Stop::Deadline },
        { "abandoned", std::chrono::hours(1), true, StatementWatch::Stop::Abandoned },
    };
    // Both cases use one connection, so the second also shows that a stopped statement leaves it
    // usable.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asked { 0 };
        {
            // The deadline is a point in time fixed here, so preparing and binding the statement
            // count against it too.
            StatementWatch watch(*guard, Clock::now() + c.deadline, [&] {
                ++asked;
                return c.abandon;
            });
            auto statement = must(guard->prepare(long_count));
            // Ten billion steps cannot finish within the five seconds allowed below, so only the
            // watch can end the statement in time.
            must(statement.bind(1, std::int64_t(10'000'000'000)));
            auto started = Clock::now();
            auto stepped = statement.step();
            // A stopped statement reports an error and no row; watch.stopped() then tells which of
            // the two causes it was.
            EXPECT_FALSE(stepped.has_value());
            EXPECT_EQ(watch.stopped(), c.expected);
            // Far looser than the 30 ms deadline so that a slow machine does not fail the test,
            // yet well short of a full count.
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
        }
        // Gone with its watch: a statement longer than the deadline runs to its end.
        auto statement = must(guard->prepare(long_count));
        // Small enough to finish, and the exact count shows that the statement was not cut short.
        must(statement.bind(1, std::int64_t(1'000'000)));
        ASSERT_TRUE(must(statement.step()));
        EXPECT_EQ(must(statement.integer(0)), 1'000'000);
    }
}

} // namespace
} // namespace velmora
