#pragma once
// Search excerpts whose cost does not grow with the square of a note's hits.
//
// FTS5's snippet() weighs a window around every hit of the row against every
// other hit, and looks up the sentence start of each hit by walking the
// sentence list from the beginning: a note repeating one word 300,000 times
// keeps a core busy for minutes. Two auxiliary functions of `notes_fts`
// bound that:
//
//   snippet_in_bounds(notes_fts, col)  1 when the row is small enough for
//       snippet() (at most `snippet_full_max_hits` hits and the column at most
//       `snippet_full_max_tokens` tokens), else 0. Cheap: counts only.
//   bounded_snippet(notes_fts, col, open, close, ellipsis, tokens)
//       snippet()'s choice and markup, made among the column's first
//       `bounded_snippet_hits` hits, reading the text only as far as they
//       reach, in time that grows with the hits and tokens it reads (not
//       their square). For a row with no more hits than that it gives what
//       snippet() gives.
//
// The search statement asks for snippet() under the bound and
// bounded_snippet() past it, so ordinary notes keep their excerpt byte for
// byte.

namespace velmora {

// Under both, snippet() costs at most about a million steps per row.
constexpr int snippet_full_max_hits = 100;
constexpr int snippet_full_max_tokens = 10'000;
constexpr int bounded_snippet_hits = 1000;

// Registers both functions on every connection opened from now on (an
// SQLite automatic extension); safe to call more than once.
void register_fts_functions();

} // namespace velmora
