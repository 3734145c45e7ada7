#include "store/search.hpp"

#include "auth/policy.hpp"
#include "db/fts_snippet.hpp"
#include "store/notes.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace velmora::store {

nlohmann::ordered_json SearchHit::to_record() const { return record_value(*this); }

namespace {

std::vector<std::string_view> split_at_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t offset = 0;
    bool in_word = false;
    for_each_code_point(text, [&](char32_t code_point, std::string_view bytes) {
        if (is_white_space(code_point)) {
            if (in_word)
                words.push_back(text.substr(word_start, offset - word_start));
            in_word = false;
        } else if (!in_word) {
            word_start = offset;
            in_word = true;
        }
        offset += bytes.size();
    });
    if (in_word)
        words.push_back(text.substr(word_start));
    return words;
}

// General category Cc: C0 controls, DEL and C1 controls.
bool is_control_character(char32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

struct CleanedWord {
    std::string text;
    bool has_letter_or_digit = false;
};

CleanedWord clean_word(std::string_view word)
{
    CleanedWord cleaned;
    for_each_code_point(word, [&](char32_t code_point, std::string_view bytes) {
        if (is_alphabetic(code_point) || is_numeric(code_point)) {
            cleaned.text += bytes;
            cleaned.has_letter_or_digit = true;
        } else if (code_point == U'-' || code_point == U'_') {
            cleaned.text += bytes;
        }
    });
    return cleaned;
}

} // namespace

std::string build_match_expression(std::string_view trimmed_q)
{
    std::string expression;
    for (auto word : split_at_white_space(trimmed_q)) {
        auto cleaned = clean_word(word);
        // A word of only '-' or '_' has no token to match and would make the
        // whole AND match nothing ("heart - attack"); it is dropped instead.
        if (!cleaned.has_letter_or_digit)
            continue;
        if (!expression.empty())
            expression += " AND ";
        expression += '"';
        expression += cleaned.text;
        expression += '"';
        // A one-byte word (one ASCII letter or digit) matches only itself.
        if (cleaned.text.size() > 1)
            expression += '*';
    }
    if (!expression.empty())
        return expression;

    // Nothing searchable survived: the whole text as one phrase, which has
    // no indexable token either and so finds nothing, without a syntax error.
    // Control characters are dropped: FTS5 reads its expression as a C
    // string, so a NUL would end it inside the open phrase.
    std::string phrase = "\"";
    for_each_code_point(trimmed_q, [&](char32_t code_point, std::string_view bytes) {
        if (code_point == U'"')
            phrase += ' ';
        else if (!is_control_character(code_point))
            phrase += bytes;
    });
    return phrase + "\"";
}

namespace {

// A search ranks the matches, keeps the page's best and then reads the
// page's fields and excerpts in a second statement. FTS5 left to order by
// rank itself sorts every match with its position lists in SQLite's sorter,
// so matches are ranked unsorted and the best kept in a bounded heap.
//
// Ranking first reads the full-text table alone, rowid and rank: joining
// every match to its note and docket to test the caller's view of it cost
// as much as the ranking when a common word matches most of the clinic.
// The best `candidates_per_kept` times the kept rows are then tested in one
// statement. When at least the kept number of them are visible, those are
// the visible best: every visible match left out ranks below all of them.
// A caller who sees too few of them (a narrow view, a tag) is ranked again
// with the test joined to every match, as before.
constexpr std::size_t candidates_per_kept = 8;
// At least this many candidates, so a small page of a narrow view still
// usually finds its rows among them.
constexpr std::size_t least_candidates = 800;

constexpr char const* ranking_unfiltered = "SELECT rowid, rank FROM notes_fts WHERE notes_fts MATCH ?1";

std::string visibility_condition(Role role, bool tagged)
{
    auto condition = policy::notes_condition(policy::NoteList::Visible, role);
    if (tagged)
        condition = fmt::format("{} AND {}", condition, note_tag_condition());
    return condition;
}

// The rows of the id list (?1) that are live notes the caller may see.
std::string candidates_statement(Role role, bool tagged)
{
    return fmt::format("SELECT n.rowid FROM notes n CROSS JOIN notebooks nb ON nb.id = n.notebook_id "
                       "WHERE n.rowid IN (SELECT value FROM json_each(?1)) AND n.is_deleted = 0 AND {}",
        visibility_condition(role, tagged));
}

std::string ranking_statement(Role role, bool tagged)
{
    // CROSS JOIN keeps the full-text table the outer loop: the other order
    // would run the MATCH once per note.
    return fmt::format(
        "SELECT notes_fts.rowid, notes_fts.rank FROM notes_fts CROSS JOIN notes n ON n.rowid = notes_fts.rowid "
        "CROSS JOIN notebooks nb ON nb.id = n.notebook_id WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 AND {}",
        visibility_condition(role, tagged));
}

// The page's rows, found by the same MATCH within their rowid range. The
// id list is tested on an expression ("+rowid"), never handed to FTS5 as a
// rowid constraint: that would run the MATCH, prefix expansion and all,
// once per id. Excerpts are cut from the body files (db/fts_snippet.hpp).
constexpr char const* page_statement
    = "SELECT notes_fts.rowid, n.id, n.notebook_id, nb.name, n.title, bounded_snippet(notes_fts, 1, '<b>', '</b>', '…', 12, ?5) AS snip, "
      "n.updated_at FROM notes_fts CROSS JOIN notes n ON n.rowid = notes_fts.rowid CROSS JOIN notebooks nb ON nb.id = n.notebook_id "
      "WHERE notes_fts MATCH ?1 AND notes_fts.rowid BETWEEN ?2 AND ?3 AND +notes_fts.rowid IN (SELECT value FROM json_each(?4))";

// What the page's rows name of their bodies, in one statement.
constexpr char const* page_bodies_statement
    = "SELECT rowid, id, body_path, body_size, body_sha256 FROM notes WHERE rowid IN (SELECT value FROM json_each(?1))";

struct PageBody {
    std::string note_id;
    BodyRef ref;
};

// The column's text, at most search_hit_text_bytes of it, cut before a
// character's first byte; `mark` follows a cut. Read in place, so a huge
// stored value is never copied whole.
Result<std::string> capped_text(Statement const& statement, int column, std::string_view mark = {})
{
    auto* raw = statement.raw();
    if (sqlite3_column_type(raw, column) != SQLITE_TEXT)
        return statement.text(column); // the strict reader's error
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(raw, column));
    std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
    if (text.size() <= search_hit_text_bytes)
        return std::string(text);
    std::size_t end = search_hit_text_bytes - mark.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string cut(text.substr(0, end));
    cut += mark;
    return cut;
}

struct Ranked {
    double rank = 0;
    std::int64_t rowid = 0;

    // Best first: lower rank, and among equal ranks the older row, so pages
    // of one search never share or skip a hit.
    bool operator<(Ranked const& other) const { return rank != other.rank ? rank < other.rank : rowid < other.rowid; }
};

// The best `kept` rows of those `ranking` yields, best first: a max-heap of
// at most that many while the matches stream by.
Result<std::vector<Ranked>> best_ranked(Statement& ranking, std::size_t kept)
{
    std::vector<Ranked> best;
    while (TRY(ranking.step())) {
        Ranked row { sqlite3_column_double(ranking.raw(), 1), TRY(ranking.integer(0)) };
        if (best.size() < kept) {
            best.push_back(row);
            std::push_heap(best.begin(), best.end());
        } else if (row < best.front()) {
            std::pop_heap(best.begin(), best.end());
            best.back() = row;
            std::push_heap(best.begin(), best.end());
        }
    }
    std::sort_heap(best.begin(), best.end());
    return best;
}

std::size_t kept_rows(PageBounds page)
{
    return page.offset > std::numeric_limits<std::int64_t>::max() - page.limit ? std::numeric_limits<std::size_t>::max()
                                                                              : static_cast<std::size_t>(page.offset + page.limit);
}

// The page's rows, best first.
std::vector<Ranked> page_of(std::vector<Ranked> best, PageBounds page)
{
    auto const skipped = std::min(best.size(), static_cast<std::size_t>(page.offset));
    best.erase(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(skipped));
    return best;
}

} // namespace

Result<std::vector<SearchHit>> run_note_search(DbConnection& db, AuthUser const& user, std::string const& match_expression,
    PageBounds page, HitBody const& body, std::optional<std::int64_t> tag)
{
    auto const role = static_cast<std::size_t>(user.role);
    auto const tagged = tag ? 1 : 0;
    auto statements = [](auto build) {
        return std::array<std::array<std::string, 4>, 2> { {
            { build(Role::Admin, false), build(Role::Doctor, false), build(Role::Nurse, false), build(Role::Intake, false) },
            { build(Role::Admin, true), build(Role::Doctor, true), build(Role::Nurse, true), build(Role::Intake, true) },
        } };
    };
    static auto const candidates_sql = statements(candidates_statement);
    static auto const ranking_sql = statements(ranking_statement);

    auto const kept = kept_rows(page);
    auto const candidates = kept > std::numeric_limits<std::size_t>::max() / candidates_per_kept
        ? std::numeric_limits<std::size_t>::max()
        : std::max(kept * candidates_per_kept, least_candidates);
    std::vector<Ranked> ranked;
    {
        auto unfiltered = TRY(db.prepare(ranking_unfiltered));
        TRY(unfiltered.bind(1, match_expression));
        auto best = TRY(best_ranked(unfiltered, candidates));
        bool const every_match = best.size() < candidates;
        if (!best.empty()) {
            std::vector<std::int64_t> ids;
            ids.reserve(best.size());
            for (auto const& row : best)
                ids.push_back(row.rowid);
            auto visible = TRY(db.prepare(candidates_sql[tagged][role]));
            TRY(visible.bind(1, id_list_parameter(ids)));
            TRY(policy::bind_caller(visible, user));
            TRY(bind_note_tag(visible, tag));
            std::unordered_set<std::int64_t> shown;
            while (TRY(visible.step()))
                shown.insert(TRY(visible.integer(0)));
            std::erase_if(best, [&](Ranked const& row) { return !shown.contains(row.rowid); });
        }
        if (every_match || best.size() >= kept) {
            if (best.size() > kept)
                best.resize(kept);
            ranked = page_of(std::move(best), page);
        } else {
            auto ranking = TRY(db.prepare(ranking_sql[tagged][role]));
            TRY(ranking.bind(1, match_expression));
            TRY(policy::bind_caller(ranking, user));
            TRY(bind_note_tag(ranking, tag));
            ranked = page_of(TRY(best_ranked(ranking, kept)), page);
        }
    }
    if (ranked.empty())
        return std::vector<SearchHit> {};

    std::vector<std::int64_t> rowids;
    rowids.reserve(ranked.size());
    for (auto const& row : ranked)
        rowids.push_back(row.rowid);
    auto const ids = id_list_parameter(rowids);
    std::unordered_map<std::int64_t, PageBody> bodies;
    {
        auto refs = TRY(db.prepare(page_bodies_statement));
        TRY(refs.bind(1, ids));
        while (TRY(refs.step())) {
            auto rowid = TRY(refs.integer(0));
            bodies.emplace(rowid,
                PageBody { TRY(refs.text(1)), { TRY(refs.text(2)), { TRY(refs.optional_integer(3)), TRY(refs.optional_text(4)) } } });
        }
    }
    // A body that cannot be read leaves its excerpt NULL and its reason here.
    std::unordered_map<std::int64_t, std::string> unread;
    ExcerptSource const source = [&](std::int64_t rowid) -> std::optional<std::string> {
        auto found = bodies.find(rowid);
        if (found == bodies.end())
            return std::nullopt;
        auto text = body(found->second.note_id, found->second.ref);
        if (!text) {
            unread.insert_or_assign(rowid, text.error().message());
            return std::nullopt;
        }
        return std::move(*text);
    };

    auto const [lowest, highest] = std::minmax_element(rowids.begin(), rowids.end());
    auto rows = TRY(db.prepare(page_statement));
    TRY(rows.bind_all(match_expression, *lowest, *highest, ids));
    TRY(bind_excerpt_source(rows, 5, source));

    // Both statements read one snapshot (a read transaction, or the writer
    // held), so every ranked row is found again.
    std::unordered_map<std::int64_t, SearchHit> found;
    found.reserve(ranked.size());
    while (TRY(rows.step())) {
        SearchHit hit;
        auto rowid = TRY(rows.integer(0));
        hit.note_id = TRY(rows.text(1));
        hit.notebook_id = TRY(rows.integer(2));
        hit.notebook_name = TRY(capped_text(rows, 3));
        hit.title = TRY(capped_text(rows, 4));
        if (sqlite3_column_type(rows.raw(), 5) != SQLITE_NULL)
            hit.snippet = TRY(capped_text(rows, 5, "…"));
        else if (auto reason = unread.find(rowid); reason != unread.end())
            hit.snippet = std::move(reason->second);
        hit.updated_at = TRY(rows.text(6));
        found.emplace(rowid, std::move(hit));
    }
    std::vector<SearchHit> hits;
    hits.reserve(ranked.size());
    for (auto const& row : ranked) {
        if (auto hit = found.find(row.rowid); hit != found.end())
            hits.push_back(std::move(hit->second));
    }
    return hits;
}

} // namespace velmora::store
