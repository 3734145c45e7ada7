/*
 * Reads accounts and applies changes to the users table. Creating, updating and deactivating
 * follow one path: open a transaction, run the checks, write the account and its audit row, commit
 * last. A failed check or statement returns before the commit, so nothing of the change stays.
 * Changes that end sessions return them only once the commit has succeeded. Recording a sign-in
 * stands apart, as a single statement without an audit row.
 */
#include "store/admin_users.hpp"

#include "core/api_messages.hpp"
#include "core/text_bounds.hpp"
#include "core/time_format.hpp"
#include "store/audit_log.hpp"

#include <fmt/format.h>

namespace velmora {

namespace {

// read_admin_user() takes these columns by position, 0 to 6, so a column added or moved here must
// be matched there.
constexpr std::string_view admin_user_select
    = "SELECT id, email, display_name, role, active, created_at, last_login_at FROM users";

Result<AdminUser> read_admin_user(Statement const& row)
{
    return AdminUser {
        .id = TRY(row.text(0)),
        .email = TRY(row.text(1)),
        .display_name = TRY(row.text(2)),
        .role = TRY(row.text(3)),
        .active = TRY(row.boolean(4)),
        .created_at = TRY(row.text(5)),
        .last_login_at = TRY(row.optional_text(6)),
    };
}

// COUNT(*) yields a row even for an empty table. A missing row is therefore an error and not a
// zero, which callers would take for "no other administrator" or "e-mail free".
Result<std::int64_t> count_row(Statement& statement)
{
    if (!TRY(statement.step()))
        return db_error(std::string("count returned no row"));
    return statement.integer(0);
}

// Active administrators other than `user_id`.
Result<std::int64_t> count_other_active_admins(DbConnection& db, std::string_view user_id)
{
    // Inactive administrators do not count: with A active and B inactive, the count for A is 0.
    auto statement = TRY(db.prepare("SELECT COUNT(*) FROM users WHERE role = 'admin' AND active = 1 AND id != ?1"));
    TRY(statement.bind(1, user_id));
    return count_row(statement);
}

// The stored role of `user_id`, or UserNotFound.
Result<std::string> existing_role(DbConnection& db, std::string_view user_id)
{
    auto statement = TRY(db.prepare("SELECT role FROM users WHERE id = ?1"));
    TRY(statement.bind(1, user_id));
    if (!TRY(statement.step()))
        return api_message::UserNotFound(user_id);
    return statement.text(0);
}

// Opens no transaction of its own; callers pair it with an audit row inside theirs. Columns not
// named here, such as active and created_at, are left to the table's definition.
Result<void> insert_user_row(DbConnection& db, NewUser const& user)
{
    return db.execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?2, ?3, ?4, ?5)",
        user.id, user.email, user.display_name, user.role, user.password_hash);
}

std::string target_details(std::string_view user_id)
{
    return fmt::format("target={}", user_id);
}

} // namespace

Result<std::vector<AdminUser>> load_admin_users(DbConnection& db)
{
    // created_at has one-second steps; rowid keeps accounts of one second in creation order.
    auto statement = TRY(db.prepare(std::string(admin_user_select) + " ORDER BY created_at, rowid"));
    std::vector<AdminUser> users;
    while (TRY(statement.step()))
        users.push_back(TRY(read_admin_user(statement)));
    return users;
}

// apply_user_update() also calls this before its commit; on the same connection the query sees the
// writes still pending.
Result<AdminUser> load_admin_user(DbConnection& db, std::string_view user_id)
{
    auto statement = TRY(db.prepare(std::string(admin_user_select) + " WHERE id = ?1"));
    TRY(statement.bind(1, user_id));
    if (!TRY(statement.step()))
        return api_message::UserNotFound(user_id);
    return read_admin_user(statement);
}

Result<std::int64_t> count_users(DbConnection& db)
{
    auto statement = TRY(db.prepare("SELECT COUNT(*) FROM users"));
    if (!TRY(statement.step()))
        return db_error(std::string("SELECT COUNT(*) FROM users returned no row"));
    return statement.integer(0);
}

// Does not look for existing accounts, unlike insert_http_bootstrap_admin(). The audit row names
// the new account as its own actor.
Result<void> insert_bootstrap_admin(DbConnection& db, NewUser const& admin)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(insert_user_row(db, admin));
    TRY(write_audit(db, { .actor_user_id = admin.id, .action = audit_action::bootstrap_admin, .details = "email=" + admin.email }));
    return transaction.commit();
}

Result<void> insert_http_bootstrap_admin(DbConnection& db, NewUser const& admin)
{
    // The count and the inserts commit together on the one writer, so of two
    // racing first administrators exactly one is created.
    auto transaction = TRY(Transaction::begin(db));
    if (TRY(count_users(db)) > 0)
        return api_message::BootstrapClosed();
    TRY(insert_user_row(db, admin));
    TRY(write_audit(db, { .actor_user_id = admin.id, .action = audit_action::bootstrap_admin, .details = fmt::format("email={} via=http", admin.email) }));
    return transaction.commit();
}

// An id without a row updates nothing, and no UserNotFound is raised for it here.
Result<void> mark_last_login(DbConnection& db, std::string_view user_id, std::chrono::system_clock::time_point now)
{
    return db.execute("UPDATE users SET last_login_at = ?1 WHERE id = ?2", format_rfc3339(now), user_id);
}

Result<void> insert_user(DbConnection& db, NewUser const& user, std::string_view actor_id)
{
    auto transaction = TRY(Transaction::begin(db));
    auto taken = TRY(db.prepare("SELECT COUNT(*) FROM users WHERE email = ?1 COLLATE NOCASE"));
    TRY(taken.bind(1, user.email));
    if (TRY(count_row(taken)) > 0)
        return api_message::EmailTaken(user.email);
    TRY(insert_user_row(db, user));
    TRY(write_audit(db, { .actor_user_id = std::string(actor_id), .action = audit_action::user_create,
                            .details = fmt::format("email={} role={}", user.email, user.role) }));
    return transaction.commit();
}

Result<UserUpdateOutcome> apply_user_update(DbConnection& db, std::string_view target_id, std::string_view actor_id,
    UserUpdate const& update)
{
    auto transaction = TRY(Transaction::begin(db));
    // Called for its UserNotFound alone; the role is dropped.
    TRY(existing_role(db, target_id));

    // An absent member gives up nothing. Setting active to false counts even when the same update
    // sets the role to "admin".
    bool const gives_up_admin = (update.role && *update.role != "admin") || (update.active && !*update.active);
    // The count runs only if the first two tests hold. A sole active administrator switching
    // themselves off gets a count of 0 and is refused; with a second active one the count is 1 and
    // the change goes on.
    if (target_id == actor_id && gives_up_admin && TRY(count_other_active_admins(db, target_id)) == 0)
        return api_message::LastAdminDemoted();
    if (update.display_name && update.display_name->empty())
        return api_message::DisplayNameEmpty();
    if (update.display_name)
        TRY(check_bound(TextBound::DisplayName, *update.display_name));

    // The checks are done; from here on come the writes. Each present member has its own UPDATE,
    // so absent ones keep their stored value.
    UserUpdateOutcome outcome;
    if (update.display_name)
        TRY(db.execute("UPDATE users SET display_name = ?1 WHERE id = ?2", *update.display_name, target_id));
    if (update.role)
        TRY(db.execute("UPDATE users SET role = ?1 WHERE id = ?2", *update.role, target_id));
    if (update.active) {
        TRY(db.execute("UPDATE users SET active = ?1 WHERE id = ?2", std::int64_t(*update.active ? 1 : 0), target_id));
        // Only switching off ends sessions; setting active to true leaves them alone.
        if (!*update.active)
            outcome.ended = TRY(delete_user_sessions(db, target_id));
    }
    if (update.password_hash) {
        TRY(db.execute("UPDATE users SET password_hash = ?1 WHERE id = ?2", *update.password_hash, target_id));
        auto ended = TRY(delete_user_sessions(db, target_id));
        // Appended, not assigned: if the same update also deactivated the account, its sessions
        // are already deleted and their keys stand only in outcome.ended.
        outcome.ended.keys.insert(outcome.ended.keys.end(), ended.keys.begin(), ended.keys.end());
    }
    TRY(write_audit(db, { .actor_user_id = std::string(actor_id), .action = audit_action::user_update, .details = target_details(target_id) }));
    // Read back on the writer, inside the change: the reply shows what was committed.
    outcome.user = TRY(load_admin_user(db, target_id));
    TRY(transaction.commit());
    return outcome;
}

Result<EndedSessions> deactivate_user_rows(DbConnection& db, std::string_view target_id, std::string_view actor_id)
{
    auto transaction = TRY(Transaction::begin(db));
    // The role decides whether the administrator count matters; for other roles the query is
    // skipped.
    auto role = TRY(existing_role(db, target_id));
    // Before the self check: a sole administrator deleting themselves hears about the last administrator.
    if (role == "admin" && TRY(count_other_active_admins(db, target_id)) == 0)
        return api_message::LastAdminDeactivated();
    // Refuses every self-deactivation that gets this far, even with other administrators left.
    // apply_user_update() is less strict and lets an administrator switch themselves off while
    // another active one exists.
    if (target_id == actor_id)
        return api_message::OwnAccountDeactivated();
    TRY(db.execute("UPDATE users SET active = 0 WHERE id = ?1", target_id));
    // In the same transaction as the UPDATE, so a failure here leaves the account active with its
    // sessions intact.
    auto ended = TRY(delete_user_sessions(db, target_id));
    TRY(write_audit(db, { .actor_user_id = std::string(actor_id), .action = audit_action::user_deactivate, .details = target_details(target_id) }));
    TRY(transaction.commit());
    return ended;
}

} // namespace velmora
