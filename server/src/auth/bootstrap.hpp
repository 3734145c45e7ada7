#pragma once
// The first administrator from the command line: created at start-up when
// both bootstrap options are given and the server has no account yet.

#include "core/result.hpp"
#include "db/database.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace velmora {

constexpr std::string_view bootstrap_admin_display_name = "Clinic Admin";

struct BootstrapCredentials {
    std::string email; // trimmed of Unicode White_Space, as sign-in trims it
    std::string password;
};

// Checks the two options before anything is written: the e-mail trimmed as
// sign-in trims it must not be empty (nobody could sign in with it), and the
// password needs min_password_length code points. The error is the text
// start-up reports before it exits with 1.
Result<BootstrapCredentials, std::string> validate_bootstrap_credentials(std::string_view email, std::string_view password);

struct BootstrapCreated {
    std::string user_id;
    std::string email; // as stored
};
struct BootstrapSkipped { }; // accounts exist already
using BootstrapOutcome = std::variant<BootstrapCreated, BootstrapSkipped>;

// Creates the administrator "Clinic Admin" with its `bootstrap_admin` audit
// row (one transaction) when the users table is empty; skips when any
// account exists, deactivated ones included. The password is hashed outside
// the database lock. BadRequest for credentials that fail validation; Db or
// Argon2 on failure.
Result<BootstrapOutcome> ensure_bootstrap_admin(Database& database, std::string_view email, std::string_view password);

} // namespace velmora
