#pragma once
// The note reads: one note with its tags, the recent-notes page and the
// templates. Each runs on a connection the caller holds; nothing here writes.
//
// Template rules differ per route on purpose; the policy's template table holds them.

#include "auth/auth_user.hpp"
#include "auth/policy.hpp"
#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "store/paging.hpp"
#include "store/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// The note with `body` empty and `tags` filled. A template open to the
// caller's role on `route` (policy::template_open) is read without any
// docket access; otherwise note_access decides. Soft-deleted notes are
// found. NotFound "note {id}" when missing or closed to the caller.
Result<Note> load_note_with_tags(DbConnection& db, AuthUser const& user, std::string_view note_id,
    policy::TemplateRoute route);

// load_note_with_tags with what the row recorded of its body version (size
// and SHA-256), read from the same row: what a reply serving the body checks
// its file against.
struct CheckedNote {
    Note note;
    blob::BodyCheck check;
};
Result<CheckedNote> load_note_with_body_check(DbConnection& db, AuthUser const& user, std::string_view note_id,
    policy::TemplateRoute route);

// The parameter number a list statement binds its tag id at; above the
// numbers of every list's own parameters.
constexpr int note_tag_param = 4;
// SQL condition over notes `n`: the note carries the tag bound at note_tag_param.
std::string note_tag_condition();
// Binds the tag id at note_tag_param when there is one.
Result<void> bind_note_tag(Statement& statement, std::optional<std::int64_t> tag);

// The caller's visible live notes, newest change first, with their count;
// with a tag, only the notes carrying it.
Result<NotePage> load_recent_notes_page(DbConnection& db, AuthUser const& user, PageBounds page,
    std::optional<std::int64_t> tag = std::nullopt);

// Live templates by title (NOCASE): every one on the server for admin, doctor
// and nurse; the visible ones for intake.
Result<std::vector<NoteListItem>> load_templates(DbConnection& db, AuthUser const& user);

} // namespace velmora::store
