#pragma once
// Share notices: when a user grants another access to a note or a docket, a
// chat row of kind "share" is stored from the granter to the grantee and
// pushed at once as chat.msg to both users' connections.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace velmora {

// Stores the notice, then sends it to the grantee and (when another user) to
// the granter. `target_kind` is "note" or "notebook" as the grant names it;
// `target_id` the note id or the docket id in decimal; `target_name` the
// title or name as stored. A failed insert is returned and nothing is sent;
// the grant itself stands either way. Takes and releases the database lock
// before the hub is called.
Result<void> notify_share(AppState const& state, AuthUser const& granter, std::string const& grantee_id,
    std::string const& target_kind, std::string const& target_id, std::string const& target_name);

// "shared the note \"<name>\" with you"; any kind but exactly "note" is a docket.
std::string share_notice_body(std::string_view target_kind, std::string_view target_name);

} // namespace velmora
