/*
 * Puts the server's routers together: root routes unprefixed, the merged API groups under /api,
 * and the admin pages under /admin only on request. The result depends on nothing but that one
 * flag.
 */
#include "routes/assembly.hpp"

#include "logging.hpp"
#include "realtime/realtime_routes.hpp"
#include "routes/admin_pages.hpp"
#include "routes/api_admin.hpp"
#include "routes/api_auth.hpp"
#include "routes/api_meta.hpp"
#include "routes/api_read.hpp"
#include "routes/root_routes.hpp"

namespace velmora {

Router api_router()
{
    // The write and intake groups join here, between read and realtime.
    Router api;
    api.merge(api_meta_router());
    api.merge(api_auth_router());
    api.merge(api_read_router());
    api.merge(api_admin_router());
    api.merge(realtime_router());
    return api;
}

Router assemble_router(bool enable_web_admin)
{
    Router router;
    router.merge(root_router());
    router.nest("/api", api_router());
    // Without the flag nothing is nested at /admin, so the style sheet the landing page links to
    // is missing too.
    if (enable_web_admin) {
        router.nest("/admin", admin_pages_router());
        log::warn(log::server_target, "/admin browser dashboard is ENABLED (--enable-web-admin set). Only do this on a trusted LAN.");
    }
    return router;
}

} // namespace velmora
