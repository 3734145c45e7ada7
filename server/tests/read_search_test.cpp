// Full-text search: the MATCH expression built from a query, and the search
// route against a real FTS5 table under the access rules.

#include "auth/session_token.hpp"
#include "routes/api_read.hpp"
#include "routes/api_read/search.hpp"
#include "test_support/content_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <tuple>

#include <fmt/format.h>

#include <set>
#include <string>

namespace velmora::api_read {
namespace {

using test::body_json;
using test::ContentFixture;
using test::must;

TEST(BuildMatchExpression, NoRequestTextActsAsAnOperator)
{
    struct Case {
        std::string_view q;
        std::string_view expected;
        std::size_t phrases; // as FTS5 numbers them, for the counts kept by phrase
    };
    Case const cases[] = {
        { "cardio", "\"cardio\"*", 1 },
        { "a", "\"a\"", 1 }, // one byte: the whole token only
        { "7", "\"7\"", 1 },
        { "é", "\"é\"*", 1 }, // one character, two bytes: a prefix
        { "½", "\"½\"*", 1 }, // No counts as a digit
        { "x-ray", "\"x-ray\"*", 1 },
        { "snake_case", "\"snake_case\"*", 1 },
        { "OR", "\"OR\"*", 1 },
        { "heart AND NOT attack", "\"heart\"* AND \"AND\"* AND \"NOT\"* AND \"attack\"*", 4 },
        { "\"heart attack\"", "\"heart\"* AND \"attack\"*", 2 }, // quotes do not make a phrase
        { "heart - attack", "\"heart\"* AND \"attack\"*", 2 }, // a lone hyphen is dropped
        { "heart -- __ attack", "\"heart\"* AND \"attack\"*", 2 },
        { "title:heart*", "\"titleheart\"*", 1 },
        { "NEAR(a b)", "\"NEARa\"* AND \"b\"", 2 },
        { "heart\u00A0\u3000attack", "\"heart\"* AND \"attack\"*", 2 }, // Unicode white space splits
        { "a\u200Bb", "\"ab\"*", 1 }, // U+200B is not white space and not a letter
        { "(", "\"(\"", 1 }, // nothing survives: the whole text as one phrase
        { "-", "\"-\"", 1 },
        { "- _", "\"- _\"", 1 },
        { "!!! ???", "\"!!! ???\"", 1 },
        { "\"", "\" \"", 1 },
        { "\"(\" *", "\" (  *\"", 1 },
        // FTS5 reads its expression as a C string: no control character may
        // reach the phrase, a NUL least of all.
        { std::string_view("(\0)", 3), "\"()\"", 1 },
        { std::string_view("\0", 1), "\"\"", 1 },
        { "\x01\x1F\x7F\u0085!", "\"!\"", 1 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(store::build_match_expression(c.q), c.expected) << c.q;
        auto const phrases = store::match_phrases(c.expected);
        EXPECT_EQ(phrases.size(), c.phrases) << c.q;
        std::string joined;
        for (auto phrase : phrases)
            joined.append(joined.empty() ? "" : " AND ").append(phrase);
        EXPECT_EQ(joined, c.expected) << c.q;
    }
    for (std::string_view other : { "heart", "\"heart", "\"a\" OR \"b\"", "\"a\"*\"b\"", "\"a\" AND " })
        EXPECT_TRUE(store::match_phrases(other).empty()) << other;
}

struct NoteOptions {
    std::optional<std::string> author;
    bool deleted = false;
    std::vector<std::string> tags;
};

// A note's text with `chest` and `pain` times each word: a phrase's weight
// in the rank comes from how many notes it matches.
std::string chest_and_pain(int chest, int pain)
{
    std::string text = "seen today. ";
    for (int i = 0; i < chest; ++i)
        text += "chest ";
    for (int i = 0; i < pain; ++i)
        text += "pain ";
    return text;
}

class SearchRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clinic.serve(api_read_router());
        doctor = clinic.add_user({ .role = Role::Doctor });
        other_doctor = clinic.add_user({ .role = Role::Doctor });
        nurse = clinic.add_user({ .role = Role::Nurse });
        notebook = clinic.add_notebook({ .name = "Alma Reyes", .owner_user_id = doctor.id });
        closed_notebook = clinic.add_notebook({ .name = "Closed", .owner_user_id = other_doctor.id });
    }

    std::string add(std::int64_t notebook_id, std::string title, std::string body, NoteOptions options = {})
    {
        return clinic.add_note({ .notebook_id = notebook_id, .title = std::move(title), .body = std::move(body),
            .created_by_user_id = options.author, .is_deleted = options.deleted, .tags = options.tags });
    }

    // Two notes holding both words, each more of one, and ten with "chest"
    // alone: "pain" is the rarer word and weighs more.
    struct ChestAndPainNotes {
        std::string more_pain;
        std::string more_chest;
    };
    ChestAndPainNotes add_chest_and_pain()
    {
        ChestAndPainNotes notes { add(notebook, "More pain", chest_and_pain(1, 5)), add(notebook, "More chest", chest_and_pain(5, 1)) };
        for (int i = 0; i < 10; ++i)
            add(notebook, fmt::format("Chest {}", i), chest_and_pain(1, 0));
        return notes;
    }

    // The note ids of the hits of `query` for `user`, checking 200.
    std::set<std::string> hit_ids(AuthUser const& user, std::string const& query)
    {
        auto reply = clinic.get("/api/search?" + query, clinic.sign_in(user));
        EXPECT_EQ(reply.status_code(), 200u) << query << ": " << reply.body;
        std::set<std::string> ids;
        auto const results = body_json(reply);
        for (auto const& hit : results["hits"])
            ids.insert(hit["note_id"].get<std::string>());
        return ids;
    }

    // A page of `user`'s hits for `query` as (note id, excerpt), checking 200.
    using Page = std::vector<std::pair<std::string, std::string>>;
    Page route_page(AuthUser const& user, std::string const& query) { return route_page_of(clinic, user, query); }
    static Page route_page_of(ContentFixture& in, AuthUser const& user, std::string const& query)
    {
        auto reply = in.get("/api/search?" + query, in.sign_in(user));
        EXPECT_EQ(reply.status_code(), 200u) << query << ": " << reply.body;
        Page hits;
        auto const results = body_json(reply);
        for (auto const& hit : results["hits"])
            hits.emplace_back(hit["note_id"].get<std::string>(), hit["snippet"].get<std::string>());
        return hits;
    }

    // The same page of the doctor's docket in FTS5's own order and with its
    // own excerpts, the reference: a table that keeps its text (the server's
    // index keeps none), made from every note's title and body file under
    // the server's rowids, so it ranks as the server's index does.
    Page fts5_page(std::string const& match, std::int64_t limit, std::int64_t offset) { return fts5_page_of(clinic, notebook, match, limit, offset); }
    static Page fts5_page_of(ContentFixture& in, std::int64_t notebook, std::string const& match, std::int64_t limit, std::int64_t offset)
    {
        auto db = in.lock();
        must(db->exec_batch("DROP TABLE IF EXISTS temp.reference;"
                            "CREATE VIRTUAL TABLE temp.reference USING fts5(title, body, tokenize = 'porter unicode61');"));
        std::vector<std::tuple<std::int64_t, std::string, std::string>> notes;
        auto rows = must(db->prepare("SELECT rowid, title, body_path FROM notes"));
        while (must(rows.step()))
            notes.emplace_back(must(rows.integer(0)), must(rows.text(1)), must(rows.text(2)));
        for (auto const& [rowid, title, body_path] : notes) {
            std::ifstream file(in.data_dir() / "notes" / body_path, std::ios::binary);
            std::string const body { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
            must(db->execute("INSERT INTO reference (rowid, title, body) VALUES (?1, ?2, ?3)", rowid, title, body));
        }
        auto statement = must(db->prepare(
            "SELECT n.id, snippet(reference, 1, '<b>', '</b>', '…', 12) FROM reference JOIN notes n ON n.rowid = reference.rowid "
            "WHERE reference MATCH ?1 AND n.is_deleted = 0 AND n.notebook_id = ?2 ORDER BY rank, reference.rowid LIMIT ?3 OFFSET ?4"));
        must(statement.bind_all(match, notebook, limit, offset));
        Page hits;
        while (must(statement.step()))
            hits.emplace_back(must(statement.text(0)), must(statement.text(1)));
        return hits;
    }

    // Each page of the doctor's hits for `q` is FTS5's own page for the
    // prefix search of `q`, order and excerpts alike.
    struct PageCase {
        char const* q;
        std::int64_t limit;
        std::int64_t offset;
    };
    void expect_fts5s_pages(std::initializer_list<PageCase> cases)
    {
        for (auto const& c : cases) {
            auto query = fmt::format("q={}&limit={}&offset={}", c.q, c.limit, c.offset);
            EXPECT_EQ(route_page(doctor, query), fts5_page(fmt::format("\"{}\"*", c.q), c.limit, c.offset)) << query;
        }
    }

    ContentFixture clinic;
    AuthUser doctor, other_doctor, nurse;
    std::int64_t notebook = 0, closed_notebook = 0;
};

TEST_F(SearchRouteTest, HitRecordMarksBodyMatchesAndEchoesTheTrimmedQuery)
{
    auto id = add(notebook, "Cardiology referral", "Referred to cardiology for palpitations and chest pain.");
    auto reply = clinic.get("/api/search?q=%20%22cardio%22%20", clinic.sign_in(doctor));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto expected = nlohmann::ordered_json::parse(R"({"hits":[{"note_id":")" + id
        + R"(","notebook_id":)" + std::to_string(notebook) + R"(,"notebook_name":"Alma Reyes","title":"Cardiology referral",)"
        + R"("snippet":"Referred to <b>cardiology</b> for palpitations and chest pain.","updated_at":"2024-01-01T08:00:00+00:00"}],)"
        + R"("query":"\"cardio\""})");
    EXPECT_EQ(body_json(reply), expected);
}

TEST_F(SearchRouteTest, SnippetIsTwelveBodyTokensWithEllipsisAndNoTitleMarks)
{
    add(notebook, "Asthma review",
        "Patient seen in clinic today for routine follow up of chronic asthma with good control on current inhaler "
        "regimen and no nocturnal symptoms reported during the last three months of treatment.");
    add(notebook, "Asthma plan", "Nothing about lungs here at all.");
    auto reply = clinic.get("/api/search?q=nocturnal", clinic.sign_in(doctor));
    auto hits = body_json(reply)["hits"];
    ASSERT_EQ(hits.size(), 1u);
    auto snippet = hits[0]["snippet"].get<std::string>();
    EXPECT_NE(snippet.find("<b>nocturnal</b>"), std::string::npos) << snippet;
    EXPECT_NE(snippet.find("…"), std::string::npos) << snippet;

    // A title-only match is found, with nothing marked in the body excerpt.
    auto title_hits = body_json(clinic.get("/api/search?q=plan", clinic.sign_in(doctor)))["hits"];
    ASSERT_EQ(title_hits.size(), 1u);
    EXPECT_EQ(title_hits[0]["snippet"], "Nothing about lungs here at all.");
}

TEST_F(SearchRouteTest, WordRulesOnRealIndex)
{
    auto cardiology = add(notebook, "Case 1", "cardiology consult");
    auto letter_a = add(notebook, "Case 2", "vitamin a deficiency");
    auto apple = add(notebook, "Case 3", "apple allergy");
    auto xray = add(notebook, "Case 4", "chest x-ray clear");
    auto both = add(notebook, "Case 5", "heart attack ruled out");
    auto heart = add(notebook, "Case 6", "heart murmur");
    auto accented = add(notebook, "Case 7", "élan vital");
    auto or_word = add(notebook, "Case 8", "this or that");
    auto plain_e = add(notebook, "Case 9", "edema noted");

    struct Case {
        char const* query;
        std::set<std::string> expected;
    };
    Case const cases[] = {
        { "q=cardio", { cardiology } },
        { "q=a", { letter_a } }, // the single token a, not apple or allergy
        { "q=x-ray", { xray } },
        { "q=%22heart%20attack%22", { both } }, // both words, not a phrase
        { "q=heart%20-%20attack", { both } },    // the lone hyphen is dropped
        { "q=heart", { both, heart } },
        { "q=%C3%A9", { accented, plain_e } }, // é as a prefix, diacritics folded
        { "q=OR", { or_word } },
        { "q=(", {} },
        { "q=%22", {} },
        { "q=-", {} },
        { "q=%00", {} }, // only control characters: nothing, not a database error
        { "q=%01%7F", {} },
        { "q=%28%00%29", {} },
        { "q=%00heart", { both, heart } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(hit_ids(doctor, c.query), c.expected) << c.query;
}

TEST_F(SearchRouteTest, OnlyLiveVisibleNotesAreFound)
{
    auto live = add(notebook, "Live", "hypertension follow up");
    add(notebook, "Deleted", "hypertension old entry", { .deleted = true });
    auto closed = add(closed_notebook, "Closed", "hypertension elsewhere");
    EXPECT_EQ(hit_ids(doctor, "q=hypertension"), std::set<std::string> { live });
    EXPECT_EQ(hit_ids(other_doctor, "q=hypertension"), std::set<std::string> { closed });

    // A nurse is limited everywhere: own notes, granted notes and master notes.
    auto own = add(closed_notebook, "Nurse note", "hypertension checked", { .author = nurse.id });
    auto master = add(closed_notebook, "Summary", "hypertension history");
    clinic.set_master_note(closed_notebook, master);
    auto granted = add(notebook, "Granted", "hypertension letter");
    clinic.grant_note(granted, nurse, "read");
    EXPECT_EQ(hit_ids(nurse, "q=hypertension"), (std::set<std::string> { own, master, granted }));

    // No docket at all: an empty list, not an error.
    auto stranger = clinic.add_user({ .role = Role::Intake });
    EXPECT_EQ(hit_ids(stranger, "q=hypertension"), std::set<std::string> {});
}

TEST_F(SearchRouteTest, ATagNarrowsTheHitsToNotesCarryingIt)
{
    auto left = add(notebook, "Knee left", "effusion after a fall", { .tags = { "knee" } });
    auto right = add(notebook, "Knee right", "effusion, no fall", { .tags = { "knee", "sports" } });
    add(notebook, "Shoulder left", "effusion of the bursa");
    add(notebook, "Knee old", "effusion years ago", { .deleted = true, .tags = { "knee" } });
    add(closed_notebook, "Knee elsewhere", "effusion too", { .tags = { "knee" } });
    auto knee = std::to_string(clinic.tag_id("knee"));
    auto sports = std::to_string(clinic.tag_id("sports"));

    EXPECT_EQ(hit_ids(doctor, "q=effusion&tag=" + knee), (std::set<std::string> { left, right }));
    EXPECT_EQ(hit_ids(doctor, "q=effusion&tag=" + sports), std::set<std::string> { right });
    EXPECT_EQ(hit_ids(doctor, "q=fall&tag=" + knee), (std::set<std::string> { left, right }));
    EXPECT_EQ(hit_ids(doctor, "q=bursa&tag=" + knee), std::set<std::string> {});
    EXPECT_EQ(hit_ids(doctor, "q=effusion&tag=424242"), std::set<std::string> {});
    // Without a tag the untagged note is found again.
    EXPECT_EQ(hit_ids(doctor, "q=effusion").size(), 3u);
}

TEST_F(SearchRouteTest, PagesInRankOrder)
{
    for (int i = 0; i < 7; ++i)
        add(notebook, "Note " + std::to_string(i), "diabetes review");
    auto token = clinic.sign_in(doctor);
    EXPECT_EQ(body_json(clinic.get("/api/search?q=diabetes&limit=0", token))["hits"].size(), 1u);
    EXPECT_EQ(body_json(clinic.get("/api/search?q=diabetes&limit=5", token))["hits"].size(), 5u);
    EXPECT_EQ(body_json(clinic.get("/api/search?q=diabetes&limit=5&offset=5", token))["hits"].size(), 2u);
    EXPECT_EQ(body_json(clinic.get("/api/search?q=diabetes&offset=-3", token))["hits"].size(), 7u);
}

// The route ranks the matches itself and reads the excerpts of one page
// only; every page must be what FTS5's own ORDER BY rank gives, excerpts
// included, with equal ranks oldest note first.
TEST_F(SearchRouteTest, PagesAreFts5sRankOrderWithItsExcerpts)
{
    // Bodies of many lengths and match counts, so the ranks differ; pairs of
    // equal bodies, so some ranks tie; notes the doctor may not see and
    // deleted ones between them, so pages skip over rows.
    std::string filler;
    for (int i = 0; i < 24; ++i) {
        filler += "routine review of the ward rota and supplies ";
        auto const repeats = i % 6;
        std::string body = filler;
        for (int r = 0; r <= repeats; ++r)
            body += "chest pain radiating to the left arm ";
        for (int twin = 0; twin < (i % 4 == 0 ? 2 : 1); ++twin)
            add(notebook, fmt::format("Visit {}", i), body);
        add(closed_notebook, fmt::format("Elsewhere {}", i), body);
        if (i % 5 == 0)
            add(notebook, fmt::format("Removed {}", i), body, { .deleted = true });
    }

    struct Case {
        char const* q;
        char const* match;
        std::int64_t limit;
        std::int64_t offset;
    };
    Case const cases[] = {
        { "pain", "\"pain\"*", 100, 0 },
        { "pain", "\"pain\"*", 5, 0 },
        { "pain", "\"pain\"*", 5, 5 }, // ties cross this page's edges
        { "pain", "\"pain\"*", 7, 23 }, // the last page, short
        { "pain", "\"pain\"*", 5, 40 }, // past the end
        { "chest+radiat", "\"chest\"* AND \"radiat\"*", 4, 9 },
        { "rota", "\"rota\"*", 3, 2 }, // every note matches alike
    };
    for (auto const& c : cases) {
        auto query = fmt::format("q={}&limit={}&offset={}", c.q, c.limit, c.offset);
        EXPECT_EQ(route_page(doctor, query), fts5_page(c.match, c.limit, c.offset)) << query;
    }
    // Paging through covers every visible match once.
    std::set<std::string> paged;
    for (std::int64_t offset = 0; offset < 40; offset += 6) {
        for (auto const& [note_id, snippet] : route_page(doctor, fmt::format("q=pain&limit=6&offset={}", offset)))
            EXPECT_TRUE(paged.insert(note_id).second) << note_id;
    }
    EXPECT_EQ(paged.size(), 30u);
}

// The route ranks the full-text matches before it asks which the caller may
// see, and tests only the best of them; a caller who sees too few of those
// is ranked again with every match tested. Both roads must give FTS5's own
// order: here the clinic holds more matches than the route tests at first,
// and the doctor's notes rank either above or below every note he may not see.
TEST_F(SearchRouteTest, RanksAlikeWhetherTheCallersNotesLeadOrTrailTheMatches)
{
    // "alpha" is dense in the doctor's notes and sparse in the others;
    // "beta" the other way round. Deleted notes of his rank best of all.
    auto body = [](int dense, char const* dense_word, char const* sparse_word) {
        std::string text = fmt::format("{} ", sparse_word);
        for (int i = 0; i < dense; ++i)
            text += fmt::format("{} ", dense_word);
        return text + "routine review of the ward rota and supplies";
    };
    for (int i = 0; i < 40; ++i)
        add(notebook, fmt::format("Visit {}", i), body(2 + i % 5, "alpha", "beta"));
    for (int i = 0; i < 6; ++i)
        add(notebook, fmt::format("Removed {}", i), body(9, "alpha", "beta"), { .deleted = true });
    for (int i = 0; i < 900; ++i)
        add(closed_notebook, fmt::format("Elsewhere {}", i), body(2 + i % 7, "beta", "alpha"));

    expect_fts5s_pages({
        { "alpha", 10, 0 }, // his notes lead: found among the first tested
        { "alpha", 10, 25 }, // ties cross the page's edges
        { "alpha", 100, 0 }, // fewer of his than the page: every match tested
        { "beta", 10, 0 }, // his notes trail every other match
        { "beta", 7, 35 }, // the last page, short
        { "beta", 5, 40 }, // past the end
    });
}

// The weights the route keeps between searches of the same words follow a
// change of the notes: it shows in the next search's order.
TEST_F(SearchRouteTest, RanksFollowTheNotesAfterAChange)
{
    auto const [more_pain, more_chest] = add_chest_and_pain();
    for (int i = 0; i < 30; ++i)
        add(notebook, fmt::format("Other {}", i), "routine review of the ward rota");

    auto const query = std::string("q=chest+pain&limit=10");
    auto const match = std::string("\"chest\"* AND \"pain\"*");
    auto before = route_page(doctor, query);
    EXPECT_EQ(route_page(doctor, query), before); // the same words again, nothing changed
    EXPECT_EQ(before, fts5_page(match, 10, 0));
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].first, more_pain); // the rarer word weighs more

    for (int i = 0; i < 20; ++i)
        add(notebook, fmt::format("Pain {}", i), chest_and_pain(0, 1));
    auto after = route_page(doctor, query);
    EXPECT_EQ(after, fts5_page(match, 10, 0));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].first, more_chest);
}

// A search typed on from an earlier one takes the counts of the words it
// shares with it, each for its own word whatever its place: the order of
// the two notes shows which word weighs more.
TEST_F(SearchRouteTest, SearchesSharingWordsRankAsFts5Does)
{
    auto const [more_pain, more_chest] = add_chest_and_pain();

    // RarerWordsNote: the two notes holding both words, the rarer word's first.
    enum class First { RarerWordsNote, Any, NoMatch };
    struct Case {
        char const* query;
        char const* match;
        First first;
    };
    Case const cases[] = {
        { "q=chest+pain&limit=10", "\"chest\"* AND \"pain\"*", First::RarerWordsNote },
        { "q=pain+chest&limit=10", "\"pain\"* AND \"chest\"*", First::RarerWordsNote },
        { "q=pain&limit=10", "\"pain\"*", First::RarerWordsNote },
        { "q=chest&limit=10", "\"chest\"*", First::Any },
        // Two words known, one counted now.
        { "q=seen+pain+chest&limit=10", "\"seen\"* AND \"pain\"* AND \"chest\"*", First::RarerWordsNote },
        { "q=pain+chest+ward&limit=10", "\"pain\"* AND \"chest\"* AND \"ward\"*", First::NoMatch },
    };
    for (auto const& c : cases) {
        auto page = route_page(doctor, c.query);
        EXPECT_EQ(page, fts5_page(c.match, 10, 0)) << c.query;
        if (c.first == First::NoMatch) {
            EXPECT_TRUE(page.empty()) << c.query;
        } else if (c.first == First::RarerWordsNote) {
            ASSERT_EQ(page.size(), 2u) << c.query;
            EXPECT_EQ(page[0].first, more_pain) << c.query;
            EXPECT_EQ(page[1].first, more_chest) << c.query;
        }
    }
}

// What the route keeps of one database's index must never serve another's,
// even where the two indexes' records read alike: here two clinics with the
// same notes but for which of two words the most of them hold.
TEST_F(SearchRouteTest, RanksOfOneDatabaseAreNotTakenForAnothers)
{
    ContentFixture other;
    other.serve(api_read_router());
    auto const other_doctor = other.add_user({ .role = Role::Doctor });
    auto const other_notebook = other.add_notebook({ .name = "Alma Reyes", .owner_user_id = other_doctor.id });

    // Each clinic's first note holds more of its rare word, the second more of its common one.
    struct Clinic {
        ContentFixture& in;
        AuthUser doctor;
        std::int64_t notebook;
        int common_chest; // 1: "chest" is the common word, 0: "pain" is
        std::vector<std::string> ids;
    };
    Clinic clinics[] = { { clinic, doctor, notebook, 1, {} }, { other, other_doctor, other_notebook, 0, {} } };
    for (auto& c : clinics) {
        auto note = [&](std::string title, std::string body) {
            return c.in.add_note({ .notebook_id = c.notebook, .title = std::move(title), .body = std::move(body), .created_by_user_id = c.doctor.id });
        };
        c.ids.push_back(note("Note one", c.common_chest ? chest_and_pain(1, 5) : chest_and_pain(5, 1)));
        c.ids.push_back(note("Note two", c.common_chest ? chest_and_pain(5, 1) : chest_and_pain(1, 5)));
        for (int i = 0; i < 10; ++i)
            note(fmt::format("Common {}", i), chest_and_pain(c.common_chest, 1 - c.common_chest));
        for (int i = 0; i < 30; ++i)
            note(fmt::format("Other {}", i), "routine review of the ward rota");
    }
    // The premise: the two indexes' structure and totals read alike.
    auto records = [](ContentFixture& in) {
        auto db = in.lock();
        auto statement = must(db->prepare("SELECT group_concat(hex(block), ':') FROM notes_fts_data WHERE id IN (1, 10)"));
        EXPECT_TRUE(must(statement.step()));
        return must(statement.text(0));
    };
    EXPECT_EQ(records(clinic), records(other));

    auto const match = std::string("\"chest\"* AND \"pain\"*");
    for (auto& c : clinics) {
        auto page = route_page_of(c.in, c.doctor, "q=chest+pain&limit=10");
        EXPECT_EQ(page, fts5_page_of(c.in, c.notebook, match, 10, 0));
        ASSERT_EQ(page.size(), 2u);
        EXPECT_EQ(page[0].first, c.ids[0]); // the rare word's note first
    }
}

// The route keeps the excerpts' hits of its best rows while it ranks them.
// A page below those rows (many better matches hidden from the caller, or
// a page deep in the results) has its rows' hits found afterwards; its
// excerpts and order must still be FTS5's own.
TEST_F(SearchRouteTest, PagesBelowTheRowsRankedWithTheirHitsHaveTheSameExcerpts)
{
    auto body = [](int repeats, char const* word, char const* tail) {
        std::string text = "routine review of the ward rota. ";
        for (int i = 0; i < repeats; ++i)
            text += fmt::format("{} seen again ", word);
        return text + tail;
    };
    // Better "gamma" matches than all of the doctor's, in a docket he may not see.
    for (int i = 0; i < 150; ++i)
        add(closed_notebook, fmt::format("Elsewhere {}", i), body(6 + i % 3, "gamma", "supplies"));
    for (int i = 0; i < 20; ++i)
        add(notebook, fmt::format("Visit {}", i), body(1 + i % 4, "gamma", "delta"));
    for (int i = 0; i < 1010; ++i)
        add(notebook, fmt::format("Round {}", i), body(1 + i % 9, "delta", "end"));

    expect_fts5s_pages({
        { "gamma", 10, 0 }, // his best rank below 150 hidden ones
        { "gamma", 10, 12 },
        { "delta", 10, 0 },
        { "delta", 10, 1000 }, // a deep page
        { "delta", 50, 990 }, // the last page, short
    });
}

TEST_F(SearchRouteTest, RefusalsComeInExtractionOrder)
{
    struct Case {
        char const* target;
        bool signed_in;
        unsigned status;
        std::string body_start;
    };
    Case const cases[] = {
        { "/api/search", false, 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { "/api/search?q=a&limit=x", false, 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { "/api/search?q=%20", false, 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { "/api/search", true, 400, "Failed to deserialize query string: " },
        { "/api/search?q=a&q=b", true, 400, "Failed to deserialize query string: " },
        { "/api/search?q=a&limit=x", true, 400, "Failed to deserialize query string: " },
        { "/api/search?q=a&tag=knee", true, 400, "Failed to deserialize query string: " },
        { "/api/search?q=a&tag=1&tag=2", true, 400, "Failed to deserialize query string: " },
        { "/api/search?q=%20%09%0A", true, 400, R"({"error":"bad request: q is required","code":"bad_request"})" },
        { "/api/search?q=%C2%A0", true, 400, R"({"error":"bad request: q is required","code":"bad_request"})" },
    };
    auto token = clinic.sign_in(doctor);
    for (auto const& c : cases) {
        auto reply = clinic.get(c.target, c.signed_in ? token : "");
        EXPECT_EQ(reply.status_code(), c.status) << c.target;
        EXPECT_TRUE(reply.body.starts_with(c.body_start)) << c.target << ": " << reply.body;
    }
}

TEST_F(SearchRouteTest, ASessionIsCheckedOnEverySearchOfAKnownToken)
{
    // A token's first search looks it up on its own; later ones check it in
    // the search's own step. Either way a session that is gone is a 401,
    // and the user's other sessions search on.
    auto token = clinic.sign_in(doctor);
    auto other = clinic.sign_in(doctor);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(clinic.get("/api/search?q=knee", token).status_code(), 200u) << i;
    clinic.exec("DELETE FROM sessions WHERE token = '" + session_key(token) + "'");
    for (int i = 0; i < 2; ++i) {
        auto reply = clinic.get("/api/search?q=knee", token);
        EXPECT_EQ(reply.status_code(), 401u) << i << ": " << reply.body;
    }
    EXPECT_EQ(clinic.get("/api/search?q=knee", other).status_code(), 200u);
}

} // namespace
} // namespace velmora::api_read
