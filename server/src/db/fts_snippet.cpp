#include "db/fts_snippet.hpp"

#include "db/statement_watch.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// The pointer type bind_hit_collector binds under: SQLite hands a bound
// pointer only to a function that asks for the same type.
constexpr char const* hit_collector_type = "velmora_hit_collector";

// A tokenizer callback's way of saying "far enough": tokenizing stops. The
// notes' tokenizer then reports SQLITE_OK, as at the text's end (others may
// hand this code back): a callback that must know which keeps it itself.
constexpr int stop_tokenizing = SQLITE_DONE;

// A long excerpt's loops run outside SQLite's steps, where its progress
// handler does not look at the deadline: they look every this many tokens
// or hits.
constexpr int steps_between_watch_checks = 4096;

// Counts a loop's steps; true (time to stop: the statement's watch says so)
// at most every steps_between_watch_checks calls.
struct WatchTicks {
    int count = 0;
    bool stop()
    {
        if (++count < steps_between_watch_checks)
            return false;
        count = 0;
        return StatementWatch::should_stop_here();
    }
};

// The row's hits in `column`, in position order (FTS5 gives a row's
// instances ordered by column, then position), bounded as RowHits says.
int column_hits(Fts5ExtensionApi const* api, Fts5Context* fts, int column, int window, RowHits& row)
{
    int count = 0;
    if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK)
        return rc;
    // First instance of the column, by bisection over the column order.
    int low = 0;
    int high = count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        int phrase = 0, instance_column = 0, offset = 0;
        if (int rc = api->xInst(fts, middle, &phrase, &instance_column, &offset); rc != SQLITE_OK)
            return rc;
        if (instance_column < column)
            low = middle + 1;
        else
            high = middle;
    }
    row.candidates = 0;
    std::int64_t reach = -1;
    WatchTicks ticks;
    for (int i = low; i < count; ++i) {
        if (ticks.stop())
            return SQLITE_INTERRUPT;
        ExcerptHit hit;
        int instance_column = 0;
        if (int rc = api->xInst(fts, i, &hit.phrase, &instance_column, &hit.offset); rc != SQLITE_OK)
            return rc;
        if (instance_column != column)
            break;
        if (row.candidates == bounded_snippet_hits && hit.offset >= reach)
            break;
        if (row.candidates < bounded_snippet_hits) {
            ++row.candidates;
            reach = static_cast<std::int64_t>(hit.offset) + window;
        }
        row.hits.push_back(hit);
    }
    return api->xColumnSize(fts, column, &row.column_size);
}

int count_row(Fts5ExtensionApi const*, Fts5Context*, void* rows)
{
    ++*static_cast<std::int64_t*>(rows);
    return SQLITE_OK;
}

// What bm25() works out once per query: the average row length and each
// phrase's inverse document frequency, from the rows it matches.
struct Bm25Query {
    double average_length = 0;
    std::vector<double> idf;
    std::vector<double> frequency; // per phrase, for the row being ranked
};

int bm25_query(Fts5ExtensionApi const* api, Fts5Context* fts, HitCollector& collector, Bm25Query& query)
{
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK)
        return rc;
    if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK)
        return rc;
    query.average_length = static_cast<double>(tokens) / static_cast<double>(rows);
    auto const phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    // Counts given for another number of phrases belong to another query:
    // none of them is taken.
    if (collector.phrase_rows.size() != phrases)
        collector.phrase_rows.assign(phrases, std::nullopt);
    query.idf.assign(phrases, 0);
    query.frequency.assign(phrases, 0);
    for (std::size_t phrase = 0; phrase < phrases; ++phrase) {
        auto& matched = collector.phrase_rows[phrase];
        if (!matched) {
            std::int64_t counted = 0;
            if (int rc = api->xQueryPhrase(fts, static_cast<int>(phrase), &counted, &count_row); rc != SQLITE_OK)
                return rc;
            matched = counted;
        }
        // bm25()'s IDF, floored as it floors it: a phrase in more than half
        // the rows would weigh negative.
        double idf = std::log((static_cast<double>(rows) - static_cast<double>(*matched) + 0.5) / (static_cast<double>(*matched) + 0.5));
        if (idf <= 0.0)
            idf = 1e-6;
        query.idf[phrase] = idf;
    }
    return SQLITE_OK;
}

// The row's bm25() score, in the same steps as FTS5's, so ranks compare
// equal to its own.
int bm25_rank(Fts5ExtensionApi const* api, Fts5Context* fts, Bm25Query& query, double& rank)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    std::fill(query.frequency.begin(), query.frequency.end(), 0.0);
    int instances = 0;
    if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK)
        return rc;
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK)
            return rc;
        query.frequency[static_cast<std::size_t>(phrase)] += 1.0;
    }
    int row_tokens = 0;
    if (int rc = api->xColumnSize(fts, -1, &row_tokens); rc != SQLITE_OK)
        return rc;
    double const length = row_tokens;
    double score = 0.0;
    for (std::size_t phrase = 0; phrase < query.idf.size(); ++phrase) {
        auto const frequency = query.frequency[phrase];
        score += query.idf[phrase] * ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * length / query.average_length)));
    }
    rank = -1.0 * score;
    return SQLITE_OK;
}

void ranked_hits(Fts5ExtensionApi const* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 3) {
        sqlite3_result_error(context, "wrong number of arguments to function ranked_hits()", -1);
        return;
    }
    int const column = sqlite3_value_int(argv[0]);
    int const window = sqlite3_value_int(argv[1]);
    if (column < 0 || column >= api->xColumnCount(fts) || window < 1) {
        sqlite3_result_error(context, "ranked_hits() needs one column and a positive token count", -1);
        return;
    }
    auto* collector = static_cast<HitCollector*>(sqlite3_value_pointer(argv[2], hit_collector_type));
    if (!collector) {
        sqlite3_result_error(context, "ranked_hits() needs a hit collector bound", -1);
        return;
    }
    // Nothing may leave this callback as an exception: SQLite is C.
    try {
        if (collector->phrase_sizes.empty()) {
            int const phrases = api->xPhraseCount(fts);
            for (int phrase = 0; phrase < phrases; ++phrase)
                collector->phrase_sizes.push_back(api->xPhraseSize(fts, phrase));
        }
        double rank = 0;
        if (collector->ranks) {
            // Worked out at the statement's first row and kept with it.
            auto* query = static_cast<Bm25Query*>(api->xGetAuxdata(fts, 0));
            if (!query) {
                auto made = std::make_unique<Bm25Query>();
                if (int rc = bm25_query(api, fts, *collector, *made); rc != SQLITE_OK) {
                    sqlite3_result_error_code(context, rc);
                    return;
                }
                // Owned by the cursor from here, even when this fails.
                query = made.release();
                if (int rc = api->xSetAuxdata(fts, query, [](void* data) { delete static_cast<Bm25Query*>(data); }); rc != SQLITE_OK) {
                    sqlite3_result_error_code(context, rc);
                    return;
                }
            }
            if (int rc = bm25_rank(api, fts, *query, rank); rc != SQLITE_OK) {
                sqlite3_result_error_code(context, rc);
                return;
            }
        }
        auto const rowid = api->xRowid(fts);
        if (!collector->offer(rowid, rank)) {
            sqlite3_result_null(context);
            return;
        }
        RowHits row;
        if (int rc = column_hits(api, fts, column, window, row); rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        collector->keep_hits(rowid, std::move(row));
    } catch (std::bad_alloc const&) {
        sqlite3_result_error_nomem(context);
        return;
    } catch (std::exception const&) {
        sqlite3_result_error(context, "ranked_hits() could not keep the row's hits", -1);
        return;
    }
    sqlite3_result_null(context);
}

// What the excerpt's loops read of the query: each hit's phrase length.
struct Phrases {
    std::span<int const> sizes;
    int size(int phrase) const
    {
        return phrase >= 0 && static_cast<std::size_t>(phrase) < sizes.size() ? sizes[static_cast<std::size_t>(phrase)] : 1;
    }
};

// A token's bytes in the text.
struct TokenBytes {
    int start = 0;
    int end = 0;
};

// Tokens whose bytes the first pass keeps for the window's marking: past
// this many (a hit deep in a long note) the window is tokenized again
// instead, so the kept bytes stay within half a megabyte.
constexpr std::size_t most_kept_token_bytes = 64 * 1024;

// Token positions that begin a sentence (the first token, and any token after
// a '.' or ':' and white space), up to and including position `last`; and
// each token's bytes up to and including position `bytes_last`, so that the
// window, which ends there at the latest, is marked without tokenizing the
// text a second time.
struct SentenceStarts {
    std::string_view text;
    int last = 0;
    int bytes_last = 0;
    int position = 0;
    std::vector<int> starts;
    std::vector<TokenBytes> bytes;
    bool bytes_cut_short = false;
    bool stopped = false; // before the text's end
    WatchTicks ticks;

    static int on_token(void* self, int flags, char const* token, int size, int start, int end)
    {
        // Called from the tokenizer's C code: nothing may leave as an exception.
        try {
            return static_cast<SentenceStarts*>(self)->take(flags, token, size, start, end);
        } catch (std::bad_alloc const&) {
            return SQLITE_NOMEM;
        }
    }

    int take(int flags, char const*, int, int start, int end)
    {
        if (ticks.stop())
            return SQLITE_INTERRUPT;
        if (flags & FTS5_TOKEN_COLOCATED)
            return SQLITE_OK;
        if (position > last && (position > bytes_last || bytes_cut_short)) {
            stopped = true;
            return stop_tokenizing;
        }
        if (position <= bytes_last && !bytes_cut_short) {
            if (bytes.size() < most_kept_token_bytes)
                bytes.push_back({ start, end });
            else
                bytes_cut_short = true;
        }
        if (position > last) {
            ++position;
            return SQLITE_OK;
        }
        if (position == 0) {
            starts.push_back(0);
        } else {
            int i = start - 1;
            char c = 0;
            for (; i >= 0; --i) {
                c = text[static_cast<std::size_t>(i)];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    break;
            }
            if (i != start - 1 && (c == '.' || c == ':'))
                starts.push_back(position);
        }
        ++position;
        return SQLITE_OK;
    }
};

struct Scorer {
    Phrases phrases;
    std::vector<ExcerptHit> const& hits;
    int window;
    int column_size;
    std::vector<unsigned char> seen;

    // The window of `window` tokens from `start`: 1000 for each phrase's first
    // hit in it, 1 for each further hit; and where the excerpt would start so
    // that the hits sit in its middle.
    int score(int start, int* adjusted)
    {
        std::fill(seen.begin(), seen.end(), 0);
        std::int64_t end = static_cast<std::int64_t>(start) + window;
        auto first_in = std::lower_bound(hits.begin(), hits.end(), start, [](ExcerptHit const& hit, int value) { return hit.offset < value; });
        int total = 0;
        int first = -1;
        int last = 0;
        for (auto it = first_in; it != hits.end() && it->offset < end; ++it) {
            auto const phrase = static_cast<std::size_t>(it->phrase);
            bool const known = phrase < seen.size();
            total += known && seen[phrase] ? 1 : 1000;
            if (known)
                seen[phrase] = 1;
            if (first < 0)
                first = it->offset;
            last = it->offset + phrases.size(it->phrase);
        }
        if (adjusted) {
            std::int64_t at = first - (window - (last - first)) / 2;
            if (at + window > column_size)
                at = column_size - window;
            *adjusted = static_cast<int>(std::max<std::int64_t>(at, 0));
        }
        return total;
    }
};

// Runs of overlapping hits, as the markup shows them: one <b>…</b> each.
struct MarkedRuns {
    Phrases phrases;
    std::vector<ExcerptHit> const& hits;
    std::size_t next = 0;
    int start = -1;
    int end = -1;

    void advance()
    {
        start = -1;
        end = -1;
        while (next < hits.size()) {
            auto const& hit = hits[next];
            int hit_end = hit.offset - 1 + phrases.size(hit.phrase);
            if (start < 0) {
                start = hit.offset;
                end = hit_end;
            } else if (hit.offset <= end) {
                end = std::max(end, hit_end);
            } else {
                break;
            }
            ++next;
        }
    }
};

struct Highlighter {
    std::string_view text;
    std::string_view open;
    std::string_view close;
    int range_start = 0;
    int range_end = 0;
    MarkedRuns runs;
    int position = 0;
    int copied = 0; // bytes of `text` already in `out`
    bool is_open = false;
    std::string out;
    WatchTicks ticks;

    void copy_to(int offset)
    {
        out.append(text.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(offset - copied)));
        copied = offset;
    }

    static int on_token(void* self, int flags, char const* token, int size, int start, int end)
    {
        // Called from the tokenizer's C code: nothing may leave as an exception.
        try {
            return static_cast<Highlighter*>(self)->take(flags, token, size, start, end);
        } catch (std::bad_alloc const&) {
            return SQLITE_NOMEM;
        }
    }

    int take(int flags, char const*, int, int start, int end)
    {
        if (ticks.stop())
            return SQLITE_INTERRUPT;
        if (flags & FTS5_TOKEN_COLOCATED)
            return SQLITE_OK;
        int const at = position++;
        if (at < range_start)
            return SQLITE_OK;
        if (at > range_end)
            return stop_tokenizing;
        if (range_start && at == range_start)
            copied = start;

        if (is_open && (at <= runs.start || runs.start < 0) && start > copied) {
            out.append(close);
            is_open = false;
        }
        if (at == runs.start && !is_open) {
            copy_to(start);
            out.append(open);
            is_open = true;
        }
        if (at == runs.end) {
            if (!is_open) {
                out.append(open);
                is_open = true;
            }
            copy_to(end);
            runs.advance();
        }
        if (at == range_end) {
            if (is_open) {
                if (runs.start >= 0 && at >= runs.start)
                    copy_to(end);
                out.append(close);
                is_open = false;
            }
            copy_to(end);
        }
        return SQLITE_OK;
    }
};

bool tokenized(int rc) { return rc == SQLITE_OK || rc == stop_tokenizing; }

// FTS5's interface is had by running this statement with a pointer bound
// (fts5_through); null where the connection has no FTS5.
constexpr char const* fts5_api_query = "SELECT fts5(?1)";

fts5_api* fts5_through(sqlite3_stmt* statement)
{
    fts5_api* api = nullptr;
    if (sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) == SQLITE_OK)
        sqlite3_step(statement);
    return api;
}

int register_on(sqlite3* connection, char const**, sqlite3_api_routines const*)
{
    // At a connection's opening, before it has a statement cache.
    sqlite3_stmt* statement = nullptr;
    fts5_api* api = nullptr;
    if (sqlite3_prepare_v2(connection, fts5_api_query, -1, &statement, nullptr) == SQLITE_OK)
        api = fts5_through(statement);
    sqlite3_finalize(statement);
    if (!api)
        return SQLITE_OK; // no FTS5 here: nothing to add to
    return api->xCreateFunction(api, "ranked_hits", nullptr, &ranked_hits, nullptr);
}

ApiError excerpt_error(int rc)
{
    return db_error(std::string("cutting a search excerpt failed: ") + sqlite3_errstr(rc));
}

} // namespace

struct ExcerptCutter::Tokenizer {
    fts5_tokenizer_v2* methods = nullptr;
    Fts5Tokenizer* instance = nullptr;

    ~Tokenizer()
    {
        if (instance)
            methods->xDelete(instance);
    }

    int tokenize(std::string_view text, void* context, int (*on_token)(void*, int, char const*, int, int, int)) const
    {
        return methods->xTokenize(instance, context, FTS5_TOKENIZE_AUX, text.data(), static_cast<int>(text.size()), nullptr, 0, on_token);
    }
};

ExcerptCutter::ExcerptCutter(std::unique_ptr<Tokenizer> tokenizer)
    : m_tokenizer(std::move(tokenizer))
{
}

ExcerptCutter::ExcerptCutter(ExcerptCutter&&) noexcept = default;
ExcerptCutter& ExcerptCutter::operator=(ExcerptCutter&&) noexcept = default;
ExcerptCutter::~ExcerptCutter() = default;

Result<ExcerptCutter> ExcerptCutter::for_notes(DbConnection& db)
{
    // The module's interface, through a statement the connection keeps.
    fts5_api* api = nullptr;
    {
        auto statement = TRY(db.prepare(fts5_api_query));
        api = fts5_through(statement.raw());
    }
    if (!api || api->iVersion < 3)
        return db_error("the full-text search module is missing");
    auto tokenizer = std::make_unique<Tokenizer>();
    void* user_data = nullptr;
    if (int rc = api->xFindTokenizer_v2(api, excerpt_tokenizer, &user_data, &tokenizer->methods); rc != SQLITE_OK)
        return db_error(std::string("the notes' tokenizer is missing: ") + sqlite3_errstr(rc));
    if (int rc = tokenizer->methods->xCreate(user_data, nullptr, 0, &tokenizer->instance); rc != SQLITE_OK) {
        tokenizer->instance = nullptr;
        return db_error(std::string("the notes' tokenizer could not be made: ") + sqlite3_errstr(rc));
    }
    return ExcerptCutter(std::move(tokenizer));
}

Result<std::string> ExcerptCutter::cut(std::string_view text, RowHits const& row, std::span<int const> phrase_sizes, ExcerptMarks const& marks) const
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return db_error("a search excerpt's text is too long");
    int const window = std::max(marks.tokens, 1);
    auto const& hits = row.hits;
    int const candidates = std::min(row.candidates, static_cast<int>(hits.size()));
    Phrases const phrases { phrase_sizes };

    // Sentence starts up to the last hit that may open a window, and the
    // tokens' bytes up to the furthest end a window can have: it starts at
    // its hit, or up to half a phrase's length past it when the phrase
    // ending the window reaches beyond it (Scorer::score centres the hits).
    int const last_opening = candidates > 0 ? hits[static_cast<std::size_t>(candidates - 1)].offset : -1;
    int longest_phrase = 1;
    for (int size : phrase_sizes)
        longest_phrase = std::max(longest_phrase, size);
    SentenceStarts sentences { text, last_opening, last_opening < 0 ? -1 : last_opening + window - 1 + (longest_phrase - 1) / 2, 0, {}, {},
        false, false, {} };
    if (candidates > 0) {
        if (int rc = m_tokenizer->tokenize(text, &sentences, &SentenceStarts::on_token); !tokenized(rc))
            return excerpt_error(rc);
    }

    // Each hit's window, and the window from the start of the hit's sentence
    // (favoured a little, the very first sentence a little more); the best
    // wins, the earlier one on a tie.
    Scorer scorer { phrases, hits, window, row.column_size, std::vector<unsigned char>(std::max<std::size_t>(phrase_sizes.size(), 1)) };
    int best_score = 0;
    int best_start = 0;
    std::size_t sentence = 0;
    WatchTicks ticks;
    for (int i = 0; i < candidates; ++i) {
        // Each candidate weighs a window of hits: a few thousand steps.
        ticks.count += steps_between_watch_checks / 64 - 1;
        if (ticks.stop())
            return excerpt_error(SQLITE_INTERRUPT);
        int const offset = hits[static_cast<std::size_t>(i)].offset;
        int adjusted = 0;
        int score = scorer.score(offset, &adjusted);
        if (score > best_score) {
            best_score = score;
            best_start = adjusted;
        }
        if (!sentences.starts.empty() && row.column_size > window) {
            while (sentence + 1 < sentences.starts.size() && sentences.starts[sentence + 1] <= offset)
                ++sentence;
            int const sentence_start = sentences.starts[sentence];
            if (sentence_start < offset) {
                score = scorer.score(sentence_start, nullptr) + (sentence_start == 0 ? 120 : 100);
                if (score > best_score) {
                    best_score = score;
                    best_start = sentence_start;
                }
            }
        }
    }

    Highlighter highlighter { text, marks.open, marks.close, best_start, best_start + window - 1, MarkedRuns { phrases, hits }, 0, 0, false, {}, {} };
    highlighter.runs.advance();
    if (best_start > 0)
        highlighter.out.append(marks.ellipsis);
    while (highlighter.runs.start >= 0 && highlighter.runs.start < best_start)
        highlighter.runs.advance();
    // The window's tokens as the first pass saw them, when it kept them all
    // (up to the window's end, or the text's); else the text is tokenized
    // again.
    int const kept_tokens = static_cast<int>(sentences.bytes.size());
    bool const every_token_kept = !sentences.stopped && !sentences.bytes_cut_short;
    if (candidates > 0 && (every_token_kept || kept_tokens > highlighter.range_end)) {
        highlighter.position = best_start;
        for (int at = best_start; at < kept_tokens && at <= highlighter.range_end; ++at) {
            auto const& token = sentences.bytes[static_cast<std::size_t>(at)];
            if (int rc = highlighter.take(0, nullptr, 0, token.start, token.end); !tokenized(rc))
                return excerpt_error(rc);
        }
    } else if (int rc = m_tokenizer->tokenize(text, &highlighter, &Highlighter::on_token); !tokenized(rc)) {
        return excerpt_error(rc);
    }
    // A window reaching past the text's end, with a hit as its last token:
    // no token closed the mark.
    if (highlighter.is_open)
        highlighter.out.append(marks.close);
    if (highlighter.range_end >= row.column_size - 1)
        highlighter.copy_to(static_cast<int>(text.size()));
    else
        highlighter.out.append(marks.ellipsis);
    return std::move(highlighter.out);
}

Result<void> bind_hit_collector(Statement& statement, int index, HitCollector& collector)
{
    if (int rc = sqlite3_bind_pointer(statement.raw(), index, &collector, hit_collector_type, nullptr); rc != SQLITE_OK)
        return db_error(std::string("binding the hit collector failed: ") + sqlite3_errstr(rc));
    return {};
}

void register_fts_functions()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&register_on));
    });
}

} // namespace velmora
