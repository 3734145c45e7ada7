/*
 * Checks the first administrator's credentials and creates the account if there is no user yet.
 * The credentials come first, so bad ones are refused even when accounts exist. The database lock
 * is taken twice, once to count and once to insert, with the hashing in between.
 */
#include "auth/bootstrap.hpp"

#include "auth/password.hpp"
#include "core/secure_random.hpp"
#include "store/admin_users.hpp"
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
    // Only the e-mail is trimmed; blanks around the password are kept and count towards its
    // length.
    return BootstrapCredentials { std::string(trimmed), std::string(password) };
}

Result<BootstrapOutcome> ensure_bootstrap_admin(Database& database, std::string_view email, std::string_view password)
{
    auto credentials = validate_bootstrap_credentials(email, password);
    if (!credentials)
        return ApiError::BadRequest(credentials.error());

    // The lambda's scope releases the lock before hash_password runs.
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
        // The e-mail is copied here because the outcome below still moves it out of the
        // credentials.
        TRY(insert_bootstrap_admin(*guard, NewUser { user_id, credentials->email, std::string(bootstrap_admin_display_name), "admin", password_hash }));
    }
    return BootstrapOutcome(BootstrapCreated { std::move(user_id), std::move(credentials->email) });
}

} // namespace velmora
