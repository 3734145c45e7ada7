#pragma once
// The note routes: one note with body and tags, a note's attachment list,
// the recent-notes page and the templates. Nothing here writes or logs.
//
// Template rules differ per route on purpose; the policy's template table holds them.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "routes/api_read/records.hpp"
#include "routes/api_read/visibility.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace velmora::api_read {

// The note with `body` empty and `tags` filled, on a locked connection. A
// template is readable by every role but intake; otherwise note_access
// decides. Soft-deleted notes are found. NotFound "note {id}" when missing
// or closed to the caller.
Result<Note> load_note_with_tags(DbConnection& db, AuthUser const& user, std::string_view note_id);


// The note's attachments by ascending id. A template's list is open to admin
// and nurse; every other case needs note_access. NotFound "note {id}".
Result<std::vector<Attachment>> load_note_attachments(DbConnection& db, AuthUser const& user, std::string_view note_id);

// The caller's visible live notes, newest change first, with their count.
Result<NotePage> load_recent_notes_page(DbConnection& db, AuthUser const& user, PageBounds page);

// Live templates by title (NOCASE): every one on the server for admin, doctor
// and nurse; the visible ones for intake.
Result<std::vector<NoteListItem>> load_templates(DbConnection& db, AuthUser const& user);

// GET /notes/:id, /notes/:id/attachments, /notes/recent, /templates.
asio::awaitable<Reply> get_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Reply> list_note_attachments(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Reply> list_recent_notes(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Reply> list_templates(AppState const& state, Request& request, AuthUser const& user);

} // namespace velmora::api_read
