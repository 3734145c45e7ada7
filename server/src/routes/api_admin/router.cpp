/*
 * Builds the admin route table, wrapping each handler in what its route needs: nothing for
 * bootstrap, a session check for listings, job status, backup and restore, and the write gate
 * around that session check for account changes and the import. The administrator rule is not
 * applied here: every handler that receives a caller asks it itself.
 */
#include "routes/api_admin.hpp"

#include "auth/extract.hpp"
#include "routes/api_admin/handlers.hpp"
#include "routes/write_gate_layer.hpp"

namespace velmora {

Router api_admin_router()
{
    auto signed_in = [](AuthenticatedHandler handler) { return authenticated(TokenSource::HeaderOrQuery, std::move(handler)); };
    // Changes wait while a restore replaces the database; the restore itself
    // closes the gate and so cannot pass it.
    auto change = [&](AuthenticatedHandler handler) { return behind_write_gate(signed_in(std::move(handler))); };
    Router router;
    // Registered bare, since its handler takes no caller.
    router.post("/admin/bootstrap", api_admin::bootstrap)
        .post("/admin/backup", signed_in(api_admin::backup))
        .post("/admin/restore", signed_in(api_admin::restore))
        .get("/admin/users", signed_in(api_admin::list_users))
        .post("/admin/users", change(api_admin::create_user))
        .patch("/admin/users/:id", change(api_admin::update_user))
        .del("/admin/users/:id", change(api_admin::deactivate_user))
        .get("/admin/audit", signed_in(api_admin::audit_log))
        .post("/admin/import-enex", change(api_admin::import_enex))
        .get("/admin/import-enex/jobs/:job_id", signed_in(api_admin::import_job_status));
    return router;
}

} // namespace velmora
