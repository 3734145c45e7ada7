/*
 * Builds the route table for the GET side of the API, where each handler runs behind a session
 * check. The token may arrive in a header or in the query string on all these routes, and paths
 * carry no /api prefix.
 */
#include "routes/api_read.hpp"

#include "auth/extract.hpp"

#include "routes/api_read/attachments.hpp"
#include "routes/api_read/notebooks.hpp"
#include "routes/api_read/notes.hpp"
#include "routes/api_read/search.hpp"
#include "routes/api_read/tags_peers.hpp"

namespace velmora {

Router api_read_router()
{
    // For the two attachment downloads, whose session check is not part of a handler's read.
    auto signed_in = [](AuthenticatedHandler handler) { return authenticated(TokenSource::HeaderOrQuery, std::move(handler)); };
    // Routes whose database work is one read look the session up inside it.
    auto signed_in_read = [](AuthenticatedReadHandler handler) { return authenticated_read(TokenSource::HeaderOrQuery, std::move(handler)); };
    Router router;
    // A handler under signed_in_read may return before its first read step, as search_notes does
    // on a malformed query; authenticated_read then checks the session itself before that refusal
    // goes out.
    router.get("/notebooks", signed_in_read(api_read::list_notebooks))
        .get("/notebooks/:id", signed_in_read(api_read::get_notebook))
        .get("/notebooks/:id/notes", signed_in_read(api_read::list_notebook_notes))
        .get("/notes/recent", signed_in_read(api_read::list_recent_notes))
        .get("/templates", signed_in_read(api_read::list_templates))
        .get("/notes/:id", signed_in_read(api_read::get_note))
        .get("/notes/:id/attachments", signed_in_read(api_read::list_note_attachments))
        .get("/attachments/:id", signed_in(api_read::download_attachment))
        .get("/attachments/by-hash/:hash", signed_in(api_read::download_attachment_by_hash))
        .get("/search", signed_in_read(api_read::search_notes))
        .get("/tags", signed_in_read(api_read::list_tags))
        .get("/users/peers", signed_in_read(api_read::list_peers));
    return router;
}

} // namespace velmora
