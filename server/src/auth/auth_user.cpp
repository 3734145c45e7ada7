/*
 * Converts roles to and from their texts and writes a user as JSON in two forms. One table serves
 * both directions, so a text that parse_role accepts is the one role_text gives back. The JSON
 * forms take the role through role_text, and differ only in the order of their keys.
 */
#include "auth/auth_user.hpp"

#include <array>
#include <utility>

namespace velmora {

namespace {

constexpr std::array<std::pair<Role, std::string_view>, 4> role_texts { {
    { Role::Admin, "admin" },
    { Role::Doctor, "doctor" },
    { Role::Nurse, "nurse" },
    { Role::Intake, "intake" },
} };

} // namespace

std::optional<Role> parse_role(std::string_view text)
{
    // The comparison is exact, so "Admin" or "admin " matches nothing and gives no role.
    for (auto const& [role, role_name] : role_texts) {
        if (role_name == text)
            return role;
    }
    return std::nullopt;
}

std::string_view role_text(Role role)
{
    for (auto const& [candidate, role_name] : role_texts) {
        if (candidate == role)
            return role_name;
    }
    // Reached only for a value outside the table, such as a Role cast from 7.
    return "intake";
}

nlohmann::ordered_json AuthUser::to_record() const
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    nlohmann::ordered_json record;
    record["id"] = id;
    record["email"] = email;
    record["display_name"] = display_name;
    record["role"] = std::string(role_text(role));
    return record;
}

nlohmann::json AuthUser::to_json() const
{
    // nlohmann::json keeps object members in a std::map, so they come out sorted.
    return nlohmann::json {
        { "id", id },
        { "email", email },
        { "display_name", display_name },
        { "role", std::string(role_text(role)) },
    };
}

} // namespace velmora
