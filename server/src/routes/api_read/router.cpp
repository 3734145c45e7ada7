#include "routes/api_read.hpp"

#include "routes/api_read/attachments.hpp"
#include "routes/api_read/notebooks.hpp"
#include "routes/api_read/notes.hpp"
#include "routes/api_read/search.hpp"
#include "routes/api_read/tags_peers.hpp"

namespace velmora {

Router api_read_router()
{
    Router router;
    router.get("/notebooks", api_read::list_notebooks)
        .get("/notebooks/:id", api_read::get_notebook)
        .get("/notebooks/:id/notes", api_read::list_notebook_notes)
        .get("/notes/recent", api_read::list_recent_notes)
        .get("/templates", api_read::list_templates)
        .get("/notes/:id", api_read::get_note)
        .get("/notes/:id/attachments", api_read::list_note_attachments)
        .get("/attachments/:id", api_read::download_attachment)
        .get("/attachments/by-hash/:hash", api_read::download_attachment_by_hash)
        .get("/search", api_read::search_notes)
        .get("/tags", api_read::list_tags)
        .get("/users/peers", api_read::list_peers);
    return router;
}

} // namespace velmora
