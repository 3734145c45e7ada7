#pragma once
// User accounts as administrators manage them: the list, the first
// administrator, new accounts, changes and deactivation. Each change runs
// its checks and writes in one transaction on the writer, with its audit
// row, so a refused change writes nothing and two administrators acting at
// once cannot both remove the last active administrator. Accounts are never
// deleted.

#include "core/result.hpp"
#include "db/database.hpp"
#include "store/sessions.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One account as the admin API shows it; the password hash never leaves.
struct AdminUser {
    std::string id;
    std::string email;
    std::string display_name;
    std::string role; // as stored
    bool active = true;
    std::string created_at; // as stored: "YYYY-MM-DD HH:MM:SS"; the create reply's is RFC 3339
    std::optional<std::string> last_login_at;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("email", email);
        field("display_name", display_name);
        field("role", role);
        field("active", active);
        field("created_at", created_at);
        field("last_login_at", last_login_at);
    }
};

// Every account, inactive ones too, oldest first.
Result<std::vector<AdminUser>> load_admin_users(DbConnection& db);
// One account; NotFound "user <id>" when there is none.
Result<AdminUser> load_admin_user(DbConnection& db, std::string_view user_id);

// A new account's row; `role` is one of the four role texts.
struct NewUser {
    std::string id;
    std::string email;
    std::string display_name;
    std::string role;
    std::string password_hash;
};

// How many accounts exist, deactivated ones included.
Result<std::int64_t> count_users(DbConnection& db);

// The command line's first administrator: the row and its `bootstrap_admin`
// audit row ("email=<email>"), in one transaction.
Result<void> insert_bootstrap_admin(DbConnection& db, NewUser const& admin);

// The first administrator: BootstrapClosed when any account exists
// (inactive ones too), else the row and its `bootstrap_admin` audit row
// ("email=<email> via=http").
Result<void> insert_http_bootstrap_admin(DbConnection& db, NewUser const& admin);

// Records a sign-in at `now` (RFC 3339).
Result<void> mark_last_login(DbConnection& db, std::string_view user_id, std::chrono::system_clock::time_point now);

// A new account created by `actor_id`: EmailTaken when another account has
// the e-mail in any ASCII case, else the row and its `user.create` audit row.
Result<void> insert_user(DbConnection& db, NewUser const& user, std::string_view actor_id);

// What a change sets; absent members stay as they are.
struct UserUpdate {
    std::optional<std::string> display_name; // already trimmed
    std::optional<std::string> role;         // one of the four role texts
    std::optional<bool> active;
    std::optional<std::string> password_hash;
};

// The account as stored after the change, and the sessions it ended.
struct UserUpdateOutcome {
    AdminUser user;
    EndedSessions ended;
};

// Applies `update` to `target_id` for `actor_id`, in this order of checks:
// UserNotFound; LastAdminDemoted when the actor would take away their own
// administrator power (a role other than "admin", or active false) and no
// other active administrator exists; DisplayNameEmpty. Then the writes; a
// deactivation or a new password ends every session of the account. Always
// one `user.update` audit row, also for an empty change.
Result<UserUpdateOutcome> apply_user_update(DbConnection& db, std::string_view target_id, std::string_view actor_id,
    UserUpdate const& update);

// Deactivates `target_id` for `actor_id` and ends its sessions, in this
// order of checks: UserNotFound; LastAdminDeactivated when the target is an
// administrator and no other active one exists; OwnAccountDeactivated. An
// inactive target is deactivated again (sessions deleted, audit row written).
Result<EndedSessions> deactivate_user_rows(DbConnection& db, std::string_view target_id, std::string_view actor_id);

} // namespace velmora
