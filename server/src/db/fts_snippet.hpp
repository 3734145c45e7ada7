#pragma once
// Search excerpts, cut from the note bodies by the full-text index's hits,
// in time that does not grow with the square of a note's hits.
//
// The full-text table keeps no copy of the bodies (they live in the
// note-body store; a second copy in the database doubled a save's memory and
// the file's size), so FTS5's own snippet() has no text to cut from. The
// hits are taken while the search ranks its matches, and the excerpts cut
// afterwards from the bodies of the page's rows, without a second MATCH: a
// common word's prefix expands to many index terms, and merging their lists
// again for the page cost as much as the ranking itself.
//
//   ranked_hits(notes_fts, col, tokens, collector)
//       hands each matching row's rowid and rank to a HitCollector bound
//       to `collector` (bind_hit_collector), and, when it asks, the row's
//       hits in column `col` (RowHits). NULL. The rank is FTS5's bm25() (the
//       table's default rank), computed the same way, but with the number of
//       rows each phrase matches taken from the collector where it knows
//       them: bm25() counts them by running each phrase as a query of its
//       own, which for a common word's prefix costs as much as the search.
//
// ExcerptCutter then cuts an excerpt from a row's text and its RowHits:
// snippet()'s choice and markup, made among the column's first
// `bounded_snippet_hits` hits, reading the text only as far as they reach,
// in time that grows with the hits and tokens it reads (not their square;
// FTS5's weighs a window around every hit against every other hit, and a
// note repeating one word 300,000 times kept a core busy for minutes). For a
// row with no more hits than that it gives what snippet() gives for the same
// text.

#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

constexpr int bounded_snippet_hits = 1000;

// notes_fts's tokenize option (db/migrations). The excerpts are cut outside
// a MATCH, so their text must be split where the index split it. Porter
// only stems each token unicode61 splits off, never adding, dropping or
// moving one: positions and byte offsets are unicode61's alone, and the
// excerpts are cut with unicode61 without the stemming they have no use for.
constexpr char const* notes_fts_tokenize_option = "porter unicode61";
constexpr char const* excerpt_tokenizer = "unicode61";

struct ExcerptHit {
    int phrase = 0; // the query's phrase, 0-based
    int offset = 0; // token position in the column
};

// A row's hits in one column, as much of them as an excerpt needs: in
// position order, the first `bounded_snippet_hits`, then any further ones
// inside the token window that follows the last of those, so a window
// starting there is weighed and marked in full.
struct RowHits {
    std::vector<ExcerptHit> hits;
    int candidates = 0; // how many of `hits` may open a window
    int column_size = 0; // the column's tokens
};

// Sees the matching rows of a statement that calls ranked_hits(); the
// statement stepped to its end has offered every row.
class HitCollector {
public:
    virtual ~HitCollector() = default;
    // A matching row and its rank (0 when `ranks` is false): true to be
    // handed its hits (keep_hits), before the next row is offered.
    virtual bool offer(std::int64_t rowid, double rank) = 0;
    virtual void keep_hits(std::int64_t rowid, RowHits hits) = 0;

    // Whether the rows are to be ranked.
    bool ranks = true;
    // Tokens in each of the query's phrases, by phrase: set at the first row.
    std::vector<int> phrase_sizes;
    // The rows each of the query's phrases matches in the table, by phrase:
    // those given beforehand are taken as they are (they must be this
    // snapshot's), the others are counted at the first row ranked. Given
    // for another number of phrases than the query has, all are counted.
    std::vector<std::optional<std::int64_t>> phrase_rows;
};

// Binds `collector` to parameter `index` of a statement that passes it as
// ranked_hits()'s collector; it must outlive the statement's steps.
Result<void> bind_hit_collector(Statement& statement, int index, HitCollector& collector);

// The markup of an excerpt, as snippet()'s arguments give it.
struct ExcerptMarks {
    std::string_view open;
    std::string_view close;
    std::string_view ellipsis;
    int tokens = 12; // the excerpt's window
};

// notes_fts's tokenizer, made on one connection, for cutting excerpts on the
// thread that uses the connection.
class ExcerptCutter {
public:
    static Result<ExcerptCutter> for_notes(DbConnection& db);

    ExcerptCutter(ExcerptCutter&&) noexcept;
    ExcerptCutter& operator=(ExcerptCutter&&) noexcept;
    ~ExcerptCutter();

    // The excerpt of `text` (the column `row` was found in) around its best
    // window of hits; fails when the statement watch on this thread says
    // stop (the loops look every few thousand tokens).
    Result<std::string> cut(std::string_view text, RowHits const& row, std::span<int const> phrase_sizes, ExcerptMarks const& marks) const;

private:
    struct Tokenizer;
    explicit ExcerptCutter(std::unique_ptr<Tokenizer> tokenizer);
    std::unique_ptr<Tokenizer> m_tokenizer;
};

// Registers the function on every connection opened from now on (an SQLite
// automatic extension); safe to call more than once.
void register_fts_functions();

} // namespace velmora
