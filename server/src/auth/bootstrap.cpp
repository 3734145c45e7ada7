#include "auth/bootstrap.hpp"

#include "auth/password.hpp"
#include "core/secure_random.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora {

Result<BootstrapCredentials, std::string> validate_bootstrap_credentials(std::string_view email, std::string_view password)
{
    auto trimmed = trim(email);
    if (trimmed.empty())
        return std::string("the bootstrap admin e-mail is empty");
    // The same floor as a password change, so the first account is never weaker.
    if (code_point_count(password) < min_password_length)
        return std::string("the bootstrap admin password must be at least 8 characters");
    return BootstrapCredentials { std::string(trimmed), std::string(password) };
}

Result<std::int64_t> count_users(DbConnection& db)
{
    auto statement = TRY(db.prepare("SELECT COUNT(*) FROM users"));
    if (!TRY(statement.step()))
        return db_error(std::string("SELECT COUNT(*) FROM users returned no row"));
    return statement.integer(0);
}

Result<void> insert_bootstrap_admin(DbConnection& db, std::string_view user_id, std::string_view email, std::string_view password_hash)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(db.execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?2, ?3, 'admin', ?4)",
        user_id, email, bootstrap_admin_display_name, password_hash));
    TRY(db.execute("INSERT INTO audit_log (actor_user_id, action, details) VALUES (?1, 'bootstrap_admin', ?2)",
        user_id, "email=" + std::string(email)));
    return transaction.commit();
}

Result<BootstrapOutcome> ensure_bootstrap_admin(Database& database, std::string_view email, std::string_view password)
{
    auto credentials = validate_bootstrap_credentials(email, password);
    if (!credentials)
        return ApiError::BadRequest(credentials.error());

    auto existing = [&] {
        auto guard = database.lock();
        return count_users(*guard);
    }();
    if (!existing)
        return std::move(existing).error();
    if (*existing > 0)
        return BootstrapOutcome(BootstrapSkipped {});

    auto user_id = new_uuid_v4();
    auto password_hash = TRY(hash_password(credentials->password));
    {
        auto guard = database.lock();
        TRY(insert_bootstrap_admin(*guard, user_id, credentials->email, password_hash));
    }
    return BootstrapOutcome(BootstrapCreated { std::move(user_id), std::move(credentials->email) });
}

} // namespace velmora
