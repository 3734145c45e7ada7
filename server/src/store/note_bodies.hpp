#pragma once
// The one way a note row and its body file are written together, used by
// every writer of notes (create and update, master notes, intake, import):
// the row names a body version already on disk (see blob/note_body.hpp), the
// commit keeps the file, a failed commit leaves the file to be removed, and
// the version a change replaced is retired only after its commit.

#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// The values of a new notes row (its body path is the body file's name).
struct NoteRowValues {
    std::string_view id;
    std::int64_t notebook_id = 0;
    std::string_view title;
    std::string const& body; // for the full-text row, read where it lies
    std::string_view created_at;
    std::string_view updated_at;
    std::optional<std::string> created_by_user_id;
    bool is_template = false;
    std::optional<std::string> evernote_guid;
};

// Inside the caller's transaction: the notes row, naming `body_file`, and its
// full-text row. The one INSERT INTO notes.
Result<void> insert_note_row(DbConnection& db, NoteRowValues const& row, blob::NoteBodyFile const& body_file);

// Inside the caller's transaction: points the note at `body_file` and
// brings its full-text row to `title` and `body`.
Result<void> replace_note_body(DbConnection& db, std::string_view note_id, std::int64_t rowid, std::string_view title,
    std::string const& body, blob::NoteBodyFile const& body_file);

// The stored body path of every notes row, deleted ones included.
Result<std::vector<std::string>> load_body_paths(DbConnection& db);

struct BodyRef {
    std::string body_path;
    blob::BodyCheck check;
};
// The body a note's row names, with its check; nothing when no such row.
Result<std::optional<BodyRef>> load_body_ref(DbConnection& db, std::string_view note_id);

// Commits; on success the body file stays (a row names it), on failure it
// is removed when `body_file` goes.
Result<void> commit_with_body(Transaction& transaction, blob::NoteBodyFile& body_file);

} // namespace velmora::store
