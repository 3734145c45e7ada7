#include "store/search.hpp"

#include "auth/policy.hpp"
#include "db/fts_snippet.hpp"
#include "db/statement_watch.hpp"
#include "store/notes.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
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

std::vector<std::string_view> match_phrases(std::string_view expression)
{
    static constexpr std::string_view and_text = " AND ";
    std::vector<std::string_view> phrases;
    std::size_t at = 0;
    while (at < expression.size()) {
        if (!phrases.empty()) {
            if (!expression.substr(at).starts_with(and_text))
                return {};
            at += and_text.size();
        }
        // A phrase holds no quote of its own (build_match_expression leaves none).
        auto const close = expression.find('"', at + 1);
        if (at >= expression.size() || expression[at] != '"' || close == std::string_view::npos)
            return {};
        auto end = close + 1;
        if (end < expression.size() && expression[end] == '*')
            ++end;
        phrases.push_back(expression.substr(at, end - at));
        at = end;
    }
    return phrases;
}

namespace {

// A search ranks the matches, keeps the page's best and then reads the
// page's fields in a second statement. FTS5 left to order by rank itself
// sorts every match with its position lists in SQLite's sorter, so matches
// are ranked unsorted and the best kept in a bounded heap.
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

// The excerpts' hits are kept while ranking (db/fts_snippet.hpp) for the
// best rows, twice the kept number and this many more, so the page is still
// among them when some of the best are hidden (notes in the trash, other
// dockets). Deeper pages keep none while ranking: their rows' hits are
// asked for afterwards, by one more MATCH over the page's rowid range.
constexpr std::size_t extra_rows_with_hits = 64;
constexpr std::size_t most_kept_with_hits = 1000;
// And at most this many hits in all (8 bytes each), whatever the rows hold.
constexpr std::size_t most_hits_kept = 128 * 1024;

// The excerpt's window, in tokens.
constexpr int excerpt_tokens = 12;
constexpr ExcerptMarks excerpt_marks { "<b>", "</b>", "…", excerpt_tokens };

constexpr char const* ranking_unfiltered = "SELECT ranked_hits(notes_fts, 1, ?3, ?2) FROM notes_fts WHERE notes_fts MATCH ?1";

std::string visibility_condition(Role role, bool tagged)
{
    auto condition = policy::notes_condition(policy::NoteList::Visible, role);
    if (tagged)
        condition = fmt::format("{} AND {}", condition, note_tag_condition());
    return condition;
}

// The id lists (?1, of distinct rowids) are the outer loop of a join, each
// id looked up by rowid: "rowid IN (SELECT value FROM json_each(?1))" made
// SQLite build a temporary index of the list first, and the page buffer of
// each such index costs a search of a few hits more than its lookups.

// The rows of the id list (?1) that are live notes the caller may see.
std::string candidates_statement(Role role, bool tagged)
{
    return fmt::format("SELECT n.rowid FROM json_each(?1) ids CROSS JOIN notes n ON n.rowid = ids.value "
                       "CROSS JOIN notebooks nb ON nb.id = n.notebook_id WHERE n.is_deleted = 0 AND {}",
        visibility_condition(role, tagged));
}

std::string ranking_statement(Role role, bool tagged)
{
    // CROSS JOIN keeps the full-text table the outer loop: the other order
    // would run the MATCH once per note.
    return fmt::format(
        "SELECT ranked_hits(notes_fts, 1, ?3, ?2) FROM notes_fts CROSS JOIN notes n ON n.rowid = notes_fts.rowid "
        "CROSS JOIN notebooks nb ON nb.id = n.notebook_id WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 AND {}",
        visibility_condition(role, tagged));
}

// The hits of a deep page's rows, found by the same MATCH within their rowid
// range (the collector takes only the page's): a rowid constraint handed to
// FTS5 per id would run the MATCH, prefix expansion and all, once per id.
constexpr char const* page_hits_statement
    = "SELECT ranked_hits(notes_fts, 1, ?3, ?2) FROM notes_fts WHERE notes_fts MATCH ?1 AND notes_fts.rowid BETWEEN ?4 AND ?5";

// The page's fields and what they name of their bodies, in one statement.
constexpr char const* page_statement
    = "SELECT n.rowid, n.id, n.notebook_id, nb.name, n.title, n.updated_at, n.body_path, n.body_size, n.body_sha256 "
      "FROM json_each(?1) ids CROSS JOIN notes n ON n.rowid = ids.value CROSS JOIN notebooks nb ON nb.id = n.notebook_id";

// At most search_hit_text_bytes of `text`, cut before a character's first
// byte; `mark` follows a cut.
std::string capped(std::string_view text, std::string_view mark = {})
{
    if (text.size() <= search_hit_text_bytes)
        return std::string(text);
    std::size_t end = search_hit_text_bytes - mark.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string cut(text.substr(0, end));
    cut += mark;
    return cut;
}

// The column's text, capped; read in place, so a huge stored value is
// never copied whole.
Result<std::string> capped_text(Statement const& statement, int column)
{
    auto* raw = statement.raw();
    if (sqlite3_column_type(raw, column) != SQLITE_TEXT)
        return statement.text(column); // the strict reader's error
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(raw, column));
    return capped(std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column))));
}

struct Ranked {
    double rank = 0;
    std::int64_t rowid = 0;

    // Best first: lower rank, and among equal ranks the older row, so pages
    // of one search never share or skip a hit.
    bool operator<(Ranked const& other) const { return rank != other.rank ? rank < other.rank : rowid < other.rowid; }
};

// Puts `row` among the best `bound` rows of `heap` (a max-heap: the worst
// on top); false when it ranks below all of them. `dropped` is the row it
// pushed out, if any.
bool keep_among_best(std::vector<Ranked>& heap, std::size_t bound, Ranked row, std::optional<Ranked>& dropped)
{
    dropped.reset();
    if (heap.size() < bound) {
        heap.push_back(row);
        std::push_heap(heap.begin(), heap.end());
        return true;
    }
    if (heap.empty() || !(row < heap.front()))
        return false;
    std::pop_heap(heap.begin(), heap.end());
    dropped = heap.back();
    heap.back() = row;
    std::push_heap(heap.begin(), heap.end());
    return true;
}

// The best `ranked_bound` of the rows a ranking statement offers, and the
// hits of the best `hits_bound` of them while they stay that.
class BestMatches final : public HitCollector {
public:
    BestMatches(std::size_t ranked_bound, std::size_t hits_bound)
        : m_ranked_bound(ranked_bound)
        , m_hits_bound(std::min(hits_bound, ranked_bound))
    {
    }

    bool offer(std::int64_t rowid, double rank) override
    {
        Ranked const row { rank, rowid };
        std::optional<Ranked> dropped;
        if (!keep_among_best(m_ranked, m_ranked_bound, row, dropped))
            return false;
        if (!keep_among_best(m_with_hits, m_hits_bound, row, dropped))
            return false;
        if (dropped) {
            if (auto found = m_hits.find(dropped->rowid); found != m_hits.end()) {
                m_kept_hits -= found->second.hits.size();
                m_hits.erase(found);
            }
        }
        return true;
    }

    // Past `most_hits_kept` in all, a row's hits are left out: the page's
    // rows without them have theirs found afterwards.
    void keep_hits(std::int64_t rowid, RowHits hits) override
    {
        if (m_kept_hits + hits.hits.size() > most_hits_kept)
            return;
        m_kept_hits += hits.hits.size();
        m_hits.insert_or_assign(rowid, std::move(hits));
    }

    // Best first.
    std::vector<Ranked> best()
    {
        std::sort_heap(m_ranked.begin(), m_ranked.end());
        return std::move(m_ranked);
    }
    std::unordered_map<std::int64_t, RowHits> take_hits() { return std::move(m_hits); }

private:
    std::size_t m_ranked_bound;
    std::size_t m_hits_bound;
    std::vector<Ranked> m_ranked;
    std::vector<Ranked> m_with_hits;
    std::unordered_map<std::int64_t, RowHits> m_hits;
    std::size_t m_kept_hits = 0;
};

// The hits of named rows, ranked already.
class NamedRows final : public HitCollector {
public:
    explicit NamedRows(std::unordered_map<std::int64_t, RowHits>& hits)
        : m_hits(hits)
    {
        ranks = false;
    }
    std::unordered_set<std::int64_t> wanted;

    bool offer(std::int64_t rowid, double) override { return wanted.contains(rowid); }
    void keep_hits(std::int64_t rowid, RowHits hits) override { m_hits.insert_or_assign(rowid, std::move(hits)); }

private:
    std::unordered_map<std::int64_t, RowHits>& m_hits;
};

// The rows each phrase of a search matches, as the rank needs them (see
// ranked_hits), kept by phrase for the next searches that hold it while the
// index stays as it is: counting them runs each phrase as a query of its
// own, and a search typed on from an earlier one then counts only its new
// words. A phrase's count is the same in any query: FTS5 runs it alone.
// The index's state is the opening of the database's files the reader
// belongs to (DbConnection::opening: restoring a backup opens them anew)
// and, within it, the index's structure and totals records (rows 10 and 1
// of its data table), which every change of the index writes anew: a new
// segment, a tombstone, a merge. The last few states searched are kept, so
// readers on snapshots either side of a change do not keep clearing each
// other's; a search of another state counts afresh.
class PhraseRowMemo {
public:
    using Rows = std::vector<std::optional<std::int64_t>>; // as HitCollector::phrase_rows

    // By phrase, those known; nothing when none is.
    Rows find(std::string const& state, std::vector<std::string_view> const& phrases)
    {
        std::lock_guard lock(m_mutex);
        auto kept = known(state);
        if (kept == m_states.end())
            return {};
        Rows rows(phrases.size());
        bool any = false;
        for (std::size_t phrase = 0; phrase < phrases.size(); ++phrase) {
            if (auto found = kept->rows.find(std::string(phrases[phrase])); found != kept->rows.end()) {
                rows[phrase] = found->second;
                any = true;
            }
        }
        return any ? rows : Rows {};
    }

    // Keeps each count the search holds, given or counted (one that matched
    // nothing counted none); counts for another number of phrases than the
    // expression has are not its own and are dropped.
    void remember(std::string const& state, std::vector<std::string_view> const& phrases, Rows const& rows)
    {
        if (rows.size() != phrases.size())
            return;
        std::lock_guard lock(m_mutex);
        auto kept = known(state);
        if (kept == m_states.end()) {
            if (m_states.size() == max_states)
                m_states.pop_back();
            kept = m_states.insert(m_states.begin(), State { state, {} });
        } else if (kept != m_states.begin()) {
            // The state searched last goes first; the oldest is dropped.
            std::rotate(m_states.begin(), kept, kept + 1);
            kept = m_states.begin();
        }
        for (std::size_t phrase = 0; phrase < phrases.size(); ++phrase) {
            if (!rows[phrase] || phrases[phrase].size() > max_phrase_bytes)
                continue;
            if (kept->rows.size() >= max_phrases)
                kept->rows.clear();
            kept->rows.insert_or_assign(std::string(phrases[phrase]), *rows[phrase]);
        }
    }

private:
    static constexpr std::size_t max_states = 4;
    // Words a clinic searches between two changes of its notes.
    static constexpr std::size_t max_phrases = 1024;
    // A word of the search's text may be as long as the request allows; a
    // longer one than this is counted afresh each time, so the kept words
    // stay near a megabyte at most.
    static constexpr std::size_t max_phrase_bytes = 256;
    struct State {
        std::string state;
        std::unordered_map<std::string, std::int64_t> rows;
    };
    std::mutex m_mutex;
    std::vector<State> m_states; // the state searched last first

    std::vector<State>::iterator known(std::string const& state)
    {
        return std::find_if(m_states.begin(), m_states.end(), [&](State const& kept) { return kept.state == state; });
    }
};

PhraseRowMemo& phrase_row_memo()
{
    static PhraseRowMemo memo;
    return memo;
}

// The index's state as this snapshot sees it; nothing on a connection that
// may write (its own uncommitted changes show in no record yet), that is
// not one of a database's readers, or that is outside a read transaction
// (its BEGIN failed): there each statement reads its own snapshot, and the
// ranking's need not be the one these records were read in.
Result<std::optional<std::string>> index_state(DbConnection& db)
{
    if (db.opening() == 0 || sqlite3_db_readonly(db.raw(), "main") != 1 || sqlite3_get_autocommit(db.raw()) != 0)
        return std::optional<std::string> {};
    auto records = TRY(db.prepare("SELECT block FROM notes_fts_data WHERE id IN (1, 10) ORDER BY id"));
    auto state = std::to_string(db.opening());
    while (TRY(records.step())) {
        auto const* bytes = static_cast<char const*>(sqlite3_column_blob(records.raw(), 0));
        auto const size = static_cast<std::size_t>(sqlite3_column_bytes(records.raw(), 0));
        state += ':';
        state += std::to_string(size);
        state += ':';
        state.append(bytes ? bytes : "", bytes ? size : 0);
    }
    return std::optional<std::string>(std::move(state));
}

Result<void> run_ranking(Statement& ranking, std::string const& match_expression, HitCollector& collector)
{
    TRY(ranking.bind(1, match_expression));
    TRY(bind_hit_collector(ranking, 2, collector));
    TRY(ranking.bind(3, excerpt_tokens));
    return ranking.run();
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

// What a search's page is made of: its rows, best first, their hits and the
// query's phrase lengths.
struct RankedPage {
    std::vector<Ranked> rows;
    std::unordered_map<std::int64_t, RowHits> hits;
    std::vector<int> phrase_sizes;
};

// The page of `best` (best first), with what `ranking` kept of its rows.
RankedPage ranked_page(std::vector<Ranked> best, BestMatches& ranking, PageBounds page)
{
    return RankedPage { page_of(std::move(best), page), ranking.take_hits(), std::move(ranking.phrase_sizes) };
}

Result<RankedPage> rank_page(DbConnection& db, AuthUser const& user, std::string const& match_expression, PageBounds page,
    std::optional<std::int64_t> tag)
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
    auto const with_hits = kept > most_kept_with_hits ? 0 : 2 * kept + extra_rows_with_hits;

    BestMatches matches(candidates, with_hits);
    auto const state = TRY(index_state(db));
    auto const phrases = match_phrases(match_expression);
    bool const memo = state && !phrases.empty();
    if (memo)
        matches.phrase_rows = phrase_row_memo().find(*state, phrases);
    auto unfiltered = TRY(db.prepare(ranking_unfiltered));
    TRY(run_ranking(unfiltered, match_expression, matches));
    if (memo)
        phrase_row_memo().remember(*state, phrases, matches.phrase_rows);
    auto best = matches.best();
    RankedPage ranked;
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
        ranked = ranked_page(std::move(best), matches, page);
    } else {
        BestMatches visible_matches(kept, kept > most_kept_with_hits ? 0 : kept);
        // The same snapshot: the phrases match the rows they matched above.
        visible_matches.phrase_rows = matches.phrase_rows;
        auto ranking = TRY(db.prepare(ranking_sql[tagged][role]));
        TRY(policy::bind_caller(ranking, user));
        TRY(bind_note_tag(ranking, tag));
        TRY(run_ranking(ranking, match_expression, visible_matches));
        ranked = ranked_page(visible_matches.best(), visible_matches, page);
    }

    // The page's rows whose hits were not kept while ranking.
    NamedRows named(ranked.hits);
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (auto const& row : ranked.rows) {
        if (ranked.hits.contains(row.rowid))
            continue;
        named.wanted.insert(row.rowid);
        lowest = std::min(lowest, row.rowid);
        highest = std::max(highest, row.rowid);
    }
    if (!named.wanted.empty()) {
        auto page_hits = TRY(db.prepare(page_hits_statement));
        TRY(page_hits.bind(4, lowest));
        TRY(page_hits.bind(5, highest));
        TRY(run_ranking(page_hits, match_expression, named));
        if (ranked.phrase_sizes.empty())
            ranked.phrase_sizes = std::move(named.phrase_sizes);
    }
    return ranked;
}

} // namespace

Result<std::vector<SearchHit>> run_note_search(DbConnection& db, AuthUser const& user, std::string const& match_expression,
    PageBounds page, HitBody const& body, std::optional<std::int64_t> tag)
{
    auto ranked = TRY(rank_page(db, user, match_expression, page, tag));
    if (ranked.rows.empty())
        return std::vector<SearchHit> {};

    std::vector<std::int64_t> rowids;
    rowids.reserve(ranked.rows.size());
    for (auto const& row : ranked.rows)
        rowids.push_back(row.rowid);
    struct PageRow {
        SearchHit hit;
        BodyRef body;
    };
    // Both statements read one snapshot (a read transaction, or the writer
    // held), so every ranked row is found again.
    std::unordered_map<std::int64_t, PageRow> found;
    found.reserve(ranked.rows.size());
    {
        auto rows = TRY(db.prepare(page_statement));
        TRY(rows.bind(1, id_list_parameter(rowids)));
        while (TRY(rows.step())) {
            PageRow row;
            auto rowid = TRY(rows.integer(0));
            row.hit.note_id = TRY(rows.text(1));
            row.hit.notebook_id = TRY(rows.integer(2));
            row.hit.notebook_name = TRY(capped_text(rows, 3));
            row.hit.title = TRY(capped_text(rows, 4));
            row.hit.updated_at = TRY(rows.text(5));
            row.body = { TRY(rows.text(6)), { TRY(rows.optional_integer(7)), TRY(rows.optional_text(8)) } };
            found.emplace(rowid, std::move(row));
        }
    }

    // Each excerpt is cut from its body file, one body held at a time. A body
    // that cannot be read shows its reason in place of an excerpt.
    auto const cutter = TRY(ExcerptCutter::for_notes(db));
    std::vector<SearchHit> hits;
    hits.reserve(ranked.rows.size());
    for (auto const& row : ranked.rows) {
        // Reading and cutting a page of long bodies runs outside any
        // statement: the watch is asked here as SQLite's steps would ask it.
        if (StatementWatch::should_stop_here())
            return db_error(std::string("search stopped between its page's excerpts"));
        auto page_row = found.find(row.rowid);
        auto row_hits = ranked.hits.find(row.rowid);
        if (page_row == found.end() || row_hits == ranked.hits.end())
            continue;
        auto& hit = page_row->second.hit;
        auto text = body(hit.note_id, page_row->second.body);
        if (text)
            hit.snippet = capped(TRY(cutter.cut(*text, row_hits->second, ranked.phrase_sizes, excerpt_marks)), excerpt_marks.ellipsis);
        else
            hit.snippet = text.error().message();
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace velmora::store
