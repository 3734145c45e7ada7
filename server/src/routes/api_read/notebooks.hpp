#pragma once
// The docket routes: the dockets a caller may list, one docket, and one
// docket's notes page by page (their reads: store/notebooks). Nothing here
// writes or logs.

#include "app_state.hpp"
#include "auth/extract.hpp"
#include "routes/api_read/visibility.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::api_read {

// GET /notebooks, GET /notebooks/:id, GET /notebooks/:id/notes.
asio::awaitable<Result<Reply>> list_notebooks(AppState const& state, Request& request, CallerRead& caller);
asio::awaitable<Result<Reply>> get_notebook(AppState const& state, Request& request, CallerRead& caller);
asio::awaitable<Result<Reply>> list_notebook_notes(AppState const& state, Request& request, CallerRead& caller);

} // namespace velmora::api_read
