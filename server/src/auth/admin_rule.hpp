#pragma once
// The administrator rule of the admin API, part of the access policy: every
// admin route but the first-administrator route is for administrators only,
// and every refusal carries the one text of that rule, whatever the route.

#include "auth/auth_user.hpp"
#include "core/result.hpp"

namespace velmora::policy {

// Nothing for an administrator; Forbidden "admin role required for backup
// operations" for any other role. Routes ask it after their inputs are
// decoded (a malformed body is the HTTP layer's refusal, not a 403) and
// before any job, upload or row is touched.
Result<void> require_admin(AuthUser const& caller);

} // namespace velmora::policy
