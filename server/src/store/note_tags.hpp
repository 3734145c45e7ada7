#pragma once
// A note's tags and its full-text row are derived from the note: these keep
// them in step inside the caller's write transaction (they never lock or
// begin a transaction themselves). Tag rows are never deleted.

#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// Trimmed (Unicode White_Space), empties dropped, exact repeats dropped;
// names that differ only in case both stay (the NOCASE table merges them).
std::vector<std::string> clean_tag_names(std::vector<std::string> const& names);

// Makes the note's tag links exactly the cleaned names; an existing tag keeps
// its stored letter case.
Result<void> replace_note_tags(DbConnection& db, std::string_view note_id, std::vector<std::string> const& names);
// The note's tag names as stored, ASCII letters compared without case.
Result<std::vector<std::string>> note_tag_names(DbConnection& db, std::string_view note_id);

// SQLite's NOCASE order: bytes compared with only A-Z folded to a-z, and of
// two names where one begins the other, the shorter first.
bool nocase_less(std::string_view left, std::string_view right);

// The rowid that the note's notes_fts row shares; nullopt for no such note.
Result<std::optional<std::int64_t>> note_rowid(DbConnection& db, std::string_view note_id);
// The full-text row `rowid` made anew with this title and body's words.
Result<void> sync_note_fts(DbConnection& db, std::int64_t rowid, std::string_view title, std::string const& body);

} // namespace velmora::store
