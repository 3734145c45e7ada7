#include "routes/api_admin.hpp"

#include "auth/extract.hpp"
#include "routes/api_admin/handlers.hpp"

namespace velmora {

Router api_admin_router()
{
    auto signed_in = [](AuthenticatedHandler handler) { return authenticated(TokenSource::HeaderOrQuery, std::move(handler)); };
    Router router;
    router.post("/admin/bootstrap", api_admin::bootstrap)
        .post("/admin/backup", signed_in(api_admin::backup))
        .post("/admin/restore", signed_in(api_admin::restore))
        .get("/admin/users", signed_in(api_admin::list_users))
        .post("/admin/users", signed_in(api_admin::create_user))
        .patch("/admin/users/:id", signed_in(api_admin::update_user))
        .del("/admin/users/:id", signed_in(api_admin::deactivate_user))
        .get("/admin/audit", signed_in(api_admin::audit_log))
        .post("/admin/import-enex", signed_in(api_admin::import_enex))
        .get("/admin/import-enex/jobs/:job_id", signed_in(api_admin::import_job_status));
    return router;
}

} // namespace velmora
