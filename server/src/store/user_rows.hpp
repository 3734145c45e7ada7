#pragma once
// Users read from a statement's (id, role) rows: who may hear of a change is
// first listed by SQL, then judged one by one by the access policy.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <vector>

namespace velmora::store {

// Every row of `statement` as a user with its id (column 0) and role
// (column 1); an unknown role text reads as the least privileged, as sign-in does.
Result<std::vector<AuthUser>> read_user_rows(Statement& statement);

} // namespace velmora::store
