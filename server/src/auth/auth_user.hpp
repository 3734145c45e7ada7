#pragma once
// The calling user and the four roles.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class Role { Admin = 0, Doctor = 1, Nurse = 2, Intake = 3 };

// Parses exactly "admin", "doctor", "nurse" or "intake": no trimming, no case folding.
std::optional<Role> parse_role(std::string_view text);
std::string_view role_text(Role role);

struct AuthUser {
    std::string id;
    std::string email;
    std::string display_name;
    Role role = Role::Intake;

    // As a record: id, email, display_name, role (declaration order).
    nlohmann::ordered_json to_record() const;
    // As a generic value: keys in byte order (display_name, email, id, role).
    nlohmann::json to_json() const;
};

} // namespace velmora
