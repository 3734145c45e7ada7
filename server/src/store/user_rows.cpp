/*
 * Drains a prepared statement into a list of users, filling in just id and role.
 */
#include "store/user_rows.hpp"

namespace velmora::store {

Result<std::vector<AuthUser>> read_user_rows(Statement& statement)
{
    std::vector<AuthUser> users;
    while (TRY(statement.step())) {
        AuthUser user;
        user.id = TRY(statement.text(0));
        // The fallback covers unknown role texts only; a failed column read still returns its
        // error.
        user.role = parse_role(TRY(statement.text(1))).value_or(Role::Intake);
        users.push_back(std::move(user));
    }
    return users;
}

} // namespace velmora::store
