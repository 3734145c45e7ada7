#pragma once
// The calling-user extractor every authenticated route runs before its
// handler: bearer header, else the `token` query parameter, then the session
// lookup. A request without a live session is answered 401 before its body
// is read.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

namespace velmora {

// The user of a live session, or the reply to send instead (401 / 500).
Result<AuthUser, Reply> extract_auth_user(AppState const& state, Request const& request);

} // namespace velmora
