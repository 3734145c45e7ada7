/*
 * Builds the table of signed-in routes that change notebooks, notes, attachments and access lists.
 * Each handler is wrapped in a session check that takes its token from the header or the query,
 * and the changing ones also in the write gate. The two access list reads skip the gate, so they
 * neither wait for a restore nor are refused when writes stop.
 */
#include "routes/api_write.hpp"

#include "auth/extract.hpp"
#include "routes/api_write/handlers.hpp"
#include "routes/write_gate_layer.hpp"

namespace velmora {

Router api_write_router()
{
    // The gate goes outside the sign-in, so the session lookup already runs under the hold; while
    // writes are stopped, even a caller without a session gets that refusal first.
    auto signed_in = [](AuthenticatedHandler handler) { return authenticated(TokenSource::HeaderOrQuery, std::move(handler)); };
    // Changes wait while a restore replaces the database.
    auto change = [&](AuthenticatedHandler handler) { return behind_write_gate(signed_in(std::move(handler))); };
    Router router;
    router.post("/notebooks", change(api_write::create_notebook))
        .patch("/notebooks/:id", change(api_write::update_notebook))
        .post("/notes", change(api_write::create_note))
        .patch("/notes/:id", change(api_write::update_note))
        .del("/notes/:id", change(api_write::delete_note))
        .post("/notes/:id/restore", change(api_write::restore_note))
        .post("/notebooks/:id/ensure-patient-master", change(api_write::ensure_patient_master))
        .del("/notebooks/:id", change(api_write::delete_notebook))
        .post("/notes/:id/attachments", change(api_write::upload_attachment))
        .del("/attachments/:id", change(api_write::delete_attachment))
        .get("/notebooks/:id/acl", signed_in(api_write::list_notebook_acl))
        .post("/notebooks/:id/acl", change(api_write::grant_notebook_acl))
        .del("/notebooks/:id/acl/:user_id", change(api_write::revoke_notebook_acl))
        .get("/notes/:id/acl", signed_in(api_write::list_note_acl))
        .post("/notes/:id/acl", change(api_write::grant_note_acl))
        .del("/notes/:id/acl/:user_id", change(api_write::revoke_note_acl));
    return router;
}

} // namespace velmora
