#pragma once
// The administration API under /api/admin: the first administrator, user
// accounts and the audit log. Every route but the first-administrator route
// needs a session and the administrator rule (policy::require_admin); in every
// such route the caller is established first (401), then the request's
// inputs are decoded (the HTTP layer's plain-text 400/415/422), then the
// rule is asked (403), and only then does the route's own work start.

#include "http/router.hpp"

namespace velmora {

// The admin routes, paths without the /api prefix. No route carries a layer
// of its own.
Router api_admin_router();

} // namespace velmora
