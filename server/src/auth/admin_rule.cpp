/*
 * Succeeds with an empty result for the Admin role and refuses the other roles.
 */
#include "auth/admin_rule.hpp"

#include "core/api_messages.hpp"

namespace velmora::policy {

Result<void> require_admin(AuthUser const& caller)
{
    if (caller.role != Role::Admin)
        return api_message::AdminRoleRequired();
    return {};
}

} // namespace velmora::policy
