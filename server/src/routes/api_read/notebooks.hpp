#pragma once
// The docket routes: the dockets a caller may list, one docket, and one
// docket's notes page by page. Nothing here writes or logs.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "routes/api_read/records.hpp"
#include "routes/api_read/visibility.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::api_read {

// Every docket the caller may list, by name (NOCASE), each with the caller's
// permission, in one statement.
Result<std::vector<Notebook>> load_visible_notebooks(DbConnection& db, AuthUser const& user);

// One docket with the caller's permission, on an already locked connection;
// NotFound "notebook {id}" when it is missing or closed to the caller.
Result<Notebook> notebook_summary(DbConnection& db, AuthUser const& user, std::int64_t notebook_id);

// One page of a docket's notes, newest change first; a limited caller sees
// only the notes they wrote or hold a note grant on. NotFound as above.
Result<NotePage> load_notebook_notes_page(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    PageBounds page, bool include_deleted);

// GET /notebooks, GET /notebooks/:id, GET /notebooks/:id/notes.
asio::awaitable<Reply> list_notebooks(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Reply> get_notebook(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Reply> list_notebook_notes(AppState const& state, Request& request, AuthUser const& user);

} // namespace velmora::api_read
