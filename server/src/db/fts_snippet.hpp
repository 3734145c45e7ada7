#pragma once
// Search excerpts, cut from the note bodies by the full-text index's hits,
// in time that does not grow with the square of a note's hits.
//
// The full-text table keeps no copy of the bodies (they live in the
// note-body store; a second copy in the database doubled a save's memory and
// the file's size), so FTS5's own snippet() has no text to cut from. A
// search hands the statement a way to read a row's body (bind_excerpt_source)
// and one auxiliary function of `notes_fts` cuts it:
//
//   bounded_snippet(notes_fts, col, open, close, ellipsis, tokens, source)
//       snippet()'s choice and markup, made among the column's first
//       `bounded_snippet_hits` hits, reading the text only as far as they
//       reach, in time that grows with the hits and tokens it reads (not
//       their square; FTS5's weighs a window around every hit against every
//       other hit, and a note repeating one word 300,000 times kept a core
//       busy for minutes). For a row with no more hits than that it gives
//       what snippet() gives for the same text. NULL for a row whose text
//       the source does not give.

#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

constexpr int bounded_snippet_hits = 1000;

// The text an excerpt is cut from, by the full-text row's rowid; nothing for
// no excerpt. Asked once per row as the statement steps, so a page of long
// bodies is held one at a time.
using ExcerptSource = std::function<std::optional<std::string>(std::int64_t rowid)>;

// Binds `source` to parameter `index` of a statement that passes it as
// bounded_snippet()'s last argument; it must outlive the statement's steps.
Result<void> bind_excerpt_source(Statement& statement, int index, ExcerptSource const& source);

// Registers the function on every connection opened from now on (an SQLite
// automatic extension); safe to call more than once.
void register_fts_functions();

} // namespace velmora
