#include "db/fts_snippet.hpp"

#include "db/statement_watch.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

namespace {

// The pointer type bind_excerpt_texts binds under: SQLite hands a bound
// pointer only to a function that asks for the same type.
constexpr char const* excerpt_source_type = "velmora_excerpt_source";

// A tokenizer callback's way of saying "far enough": tokenizing stops and
// xTokenize hands this code back.
constexpr int stop_tokenizing = SQLITE_DONE;

// A long excerpt runs inside one step of the statement, where its deadline is
// not looked at: the loops below look every this many tokens or hits.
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

struct Hit {
    int phrase = 0;
    int offset = 0; // token position in the column
};

// The column's hits in position order (FTS5 gives a row's instances ordered
// by column, then position): the first `bounded_snippet_hits`, then any
// further ones inside the token window that follows the last of those, so a
// window starting there is weighed and marked in full.
int collect_hits(Fts5ExtensionApi const* api, Fts5Context* fts, int column, int window, std::vector<Hit>& hits, int& candidates)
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
    candidates = 0;
    std::int64_t reach = -1;
    WatchTicks ticks;
    for (int i = low; i < count; ++i) {
        if (ticks.stop())
            return SQLITE_INTERRUPT;
        Hit hit;
        int instance_column = 0;
        if (int rc = api->xInst(fts, i, &hit.phrase, &instance_column, &hit.offset); rc != SQLITE_OK)
            return rc;
        if (instance_column != column)
            break;
        if (candidates == bounded_snippet_hits && hit.offset >= reach)
            break;
        if (candidates < bounded_snippet_hits) {
            ++candidates;
            reach = static_cast<std::int64_t>(hit.offset) + window;
        }
        hits.push_back(hit);
    }
    return SQLITE_OK;
}

// Token positions that begin a sentence (the first token, and any token after
// a '.' or ':' and white space), up to and including position `last`.
struct SentenceStarts {
    std::string_view text;
    int last = 0;
    int position = 0;
    std::vector<int> starts;
    WatchTicks ticks;

    static int on_token(void* self, int flags, char const*, int, int start, int)
    {
        auto& finder = *static_cast<SentenceStarts*>(self);
        if (finder.ticks.stop())
            return SQLITE_INTERRUPT;
        if (flags & FTS5_TOKEN_COLOCATED)
            return SQLITE_OK;
        if (finder.position > finder.last)
            return stop_tokenizing;
        if (finder.position == 0) {
            finder.starts.push_back(0);
        } else {
            int i = start - 1;
            char c = 0;
            for (; i >= 0; --i) {
                c = finder.text[static_cast<std::size_t>(i)];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    break;
            }
            if (i != start - 1 && (c == '.' || c == ':'))
                finder.starts.push_back(finder.position);
        }
        ++finder.position;
        return SQLITE_OK;
    }
};

struct Scorer {
    Fts5ExtensionApi const* api;
    Fts5Context* fts;
    std::vector<Hit> const& hits;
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
        auto first_in = std::lower_bound(hits.begin(), hits.end(), start, [](Hit const& hit, int value) { return hit.offset < value; });
        int total = 0;
        int first = -1;
        int last = 0;
        for (auto it = first_in; it != hits.end() && it->offset < end; ++it) {
            total += seen[static_cast<std::size_t>(it->phrase)] ? 1 : 1000;
            seen[static_cast<std::size_t>(it->phrase)] = 1;
            if (first < 0)
                first = it->offset;
            last = it->offset + api->xPhraseSize(fts, it->phrase);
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
    Fts5ExtensionApi const* api;
    Fts5Context* fts;
    std::vector<Hit> const& hits;
    std::size_t next = 0;
    int start = -1;
    int end = -1;

    void advance()
    {
        start = -1;
        end = -1;
        while (next < hits.size()) {
            auto const& hit = hits[next];
            int hit_end = hit.offset - 1 + api->xPhraseSize(fts, hit.phrase);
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

    static int on_token(void* self, int flags, char const*, int, int start, int end)
    {
        auto& h = *static_cast<Highlighter*>(self);
        if (h.ticks.stop())
            return SQLITE_INTERRUPT;
        if (flags & FTS5_TOKEN_COLOCATED)
            return SQLITE_OK;
        int position = h.position++;
        if (position < h.range_start)
            return SQLITE_OK;
        if (position > h.range_end)
            return stop_tokenizing;
        if (h.range_start && position == h.range_start)
            h.copied = start;

        if (h.is_open && (position <= h.runs.start || h.runs.start < 0) && start > h.copied) {
            h.out.append(h.close);
            h.is_open = false;
        }
        if (position == h.runs.start && !h.is_open) {
            h.copy_to(start);
            h.out.append(h.open);
            h.is_open = true;
        }
        if (position == h.runs.end) {
            if (!h.is_open) {
                h.out.append(h.open);
                h.is_open = true;
            }
            h.copy_to(end);
            h.runs.advance();
        }
        if (position == h.range_end) {
            if (h.is_open) {
                if (h.runs.start >= 0 && position >= h.runs.start)
                    h.copy_to(end);
                h.out.append(h.close);
                h.is_open = false;
            }
            h.copy_to(end);
        }
        return SQLITE_OK;
    }
};

std::string_view value_text(sqlite3_value* value)
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

bool tokenized(int rc) { return rc == SQLITE_OK || rc == stop_tokenizing; }

void bounded_snippet(Fts5ExtensionApi const* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 6) {
        sqlite3_result_error(context, "wrong number of arguments to function bounded_snippet()", -1);
        return;
    }
    int const column = sqlite3_value_int(argv[0]);
    auto const open = value_text(argv[1]);
    auto const close = value_text(argv[2]);
    auto const ellipsis = value_text(argv[3]);
    int const window = sqlite3_value_int(argv[4]);
    if (column < 0 || column >= api->xColumnCount(fts) || window < 1) {
        sqlite3_result_error(context, "bounded_snippet() needs one column and a positive token count", -1);
        return;
    }

    auto const* source = static_cast<ExcerptSource const*>(sqlite3_value_pointer(argv[5], excerpt_source_type));
    if (!source || !*source) {
        sqlite3_result_error(context, "bounded_snippet() needs an excerpt source bound", -1);
        return;
    }
    // Nothing may leave this callback as an exception: SQLite is C.
    std::optional<std::string> body;
    try {
        body = (*source)(api->xRowid(fts));
    } catch (std::bad_alloc const&) {
        sqlite3_result_error_nomem(context);
        return;
    } catch (std::exception const&) {
        sqlite3_result_error(context, "bounded_snippet() could not read the row's text", -1);
        return;
    }
    if (!body || body->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        sqlite3_result_null(context);
        return;
    }
    std::string_view const text = *body;
    int const text_size = static_cast<int>(text.size());

    std::vector<Hit> hits;
    int candidates = 0;
    int column_size = 0;
    int rc = collect_hits(api, fts, column, window, hits, candidates);
    if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, column, &column_size);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }

    // Sentence starts up to the last hit that may open a window.
    SentenceStarts sentences { text, candidates > 0 ? hits[static_cast<std::size_t>(candidates - 1)].offset : -1, 0, {}, {} };
    if (candidates > 0) {
        rc = api->xTokenize(fts, text.data(), text_size, &sentences, &SentenceStarts::on_token);
        if (!tokenized(rc)) {
            sqlite3_result_error_code(context, rc);
            return;
        }
    }

    // Each hit's window, and the window from the start of the hit's sentence
    // (favoured a little, the very first sentence a little more); the best
    // wins, the earlier one on a tie.
    Scorer scorer { api, fts, hits, window, column_size, std::vector<unsigned char>(static_cast<std::size_t>(std::max(api->xPhraseCount(fts), 1))) };
    int best_score = 0;
    int best_start = 0;
    std::size_t sentence = 0;
    WatchTicks ticks;
    for (int i = 0; i < candidates; ++i) {
        // Each candidate weighs a window of hits: a few thousand steps.
        ticks.count += steps_between_watch_checks / 64 - 1;
        if (ticks.stop()) {
            sqlite3_result_error_code(context, SQLITE_INTERRUPT);
            return;
        }
        int const offset = hits[static_cast<std::size_t>(i)].offset;
        int adjusted = 0;
        int score = scorer.score(offset, &adjusted);
        if (score > best_score) {
            best_score = score;
            best_start = adjusted;
        }
        if (!sentences.starts.empty() && column_size > window) {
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

    Highlighter highlighter { text, open, close, best_start, best_start + window - 1, MarkedRuns { api, fts, hits }, 0, 0, false, {}, {} };
    highlighter.runs.advance();
    if (best_start > 0)
        highlighter.out.append(ellipsis);
    while (highlighter.runs.start >= 0 && highlighter.runs.start < best_start)
        highlighter.runs.advance();
    rc = api->xTokenize(fts, text.data(), text_size, &highlighter, &Highlighter::on_token);
    if (!tokenized(rc)) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    if (highlighter.range_end >= column_size - 1)
        highlighter.copy_to(text_size);
    else
        highlighter.out.append(ellipsis);
    sqlite3_result_text64(context, highlighter.out.data(), highlighter.out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

fts5_api* fts5_of(sqlite3* connection)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

int register_on(sqlite3* connection, char const**, sqlite3_api_routines const*)
{
    auto* api = fts5_of(connection);
    if (!api)
        return SQLITE_OK; // no FTS5 here: nothing to add to
    return api->xCreateFunction(api, "bounded_snippet", nullptr, &bounded_snippet, nullptr);
}

} // namespace

Result<void> bind_excerpt_source(Statement& statement, int index, ExcerptSource const& source)
{
    // SQLite never writes through the pointer; its interface only takes a
    // pointer to non-const.
    if (int rc = sqlite3_bind_pointer(statement.raw(), index, const_cast<ExcerptSource*>(&source), excerpt_source_type, nullptr); rc != SQLITE_OK)
        return db_error(std::string("binding the excerpt source failed: ") + sqlite3_errstr(rc));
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
