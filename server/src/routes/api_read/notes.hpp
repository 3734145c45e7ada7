#pragma once
// The note routes: one note with body and tags, a note's attachment list,
// the recent-notes page and the templates (their reads: store/notes and
// store/attachments). Nothing here writes or logs.

#include "app_state.hpp"
#include "auth/extract.hpp"
#include "routes/api_read/visibility.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::api_read {

// GET /notes/:id, /notes/:id/attachments, /notes/recent, /templates.
asio::awaitable<Result<Reply>> get_note(AppState const& state, Request& request, CallerRead& caller);
asio::awaitable<Result<Reply>> list_note_attachments(AppState const& state, Request& request, CallerRead& caller);
asio::awaitable<Result<Reply>> list_recent_notes(AppState const& state, Request& request, CallerRead& caller);
asio::awaitable<Result<Reply>> list_templates(AppState const& state, Request& request, CallerRead& caller);

} // namespace velmora::api_read
