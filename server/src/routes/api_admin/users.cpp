// Account administration: list, create, change and deactivate users.

#include "auth/policy.hpp"
#include "auth/password.hpp"
#include "auth/session.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "logging.hpp"
#include "routes/api_admin/account_fields.hpp"
#include "routes/api_admin/handlers.hpp"
#include "store/admin_users.hpp"
#include "store/records.hpp"
#include "velmora/common/unicode.hpp"

#include <chrono>

namespace velmora::api_admin {

namespace {

// All four members are required. The text is kept as the client sent it; trimming and the role
// check happen in new_user_from.
struct CreateUserRequest {
    std::string email;
    std::string display_name;
    std::string role;
    std::string password;
};

// Absent and null members alike leave their field unchanged.
struct UpdateUserRequest {
    std::optional<std::string> display_name;
    std::optional<std::string> role;
    std::optional<bool> active;
    std::optional<std::string> password;
};

// Members are read in the order written, so when several are missing or of the wrong type, the
// first of them decides the refusal.
Result<CreateUserRequest> read_create_request(nlohmann::json const& body)
{
    auto record = TRY(open_json_record(body, "CreateUserRequest", { "email", "display_name", "role", "password" }));
    return CreateUserRequest {
        .email = TRY(record_member(record.required_string("email"))),
        .display_name = TRY(record_member(record.required_string("display_name"))),
        .role = TRY(record_member(record.required_string("role"))),
        .password = TRY(record_member(record.required_string("password"))),
    };
}

// Checks only the shape of the body: an object with none of these members is accepted here and
// gives four empty optionals. What the values may be is left to update_user.
Result<UpdateUserRequest> read_update_request(nlohmann::json const& body)
{
    auto record = TRY(open_json_record(body, "UpdateUserRequest", { "display_name", "role", "active", "password" }));
    return UpdateUserRequest {
        .display_name = TRY(record_member(record.optional_string("display_name"))),
        .role = TRY(record_member(record.optional_string("role"))),
        .active = TRY(record_member(record.optional_bool("active"))),
        .password = TRY(record_member(record.optional_string("password"))),
    };
}

// The new account the request describes, trimmed and checked in the order
// the client is told about them. Roles are compared byte for byte.
Result<NewUser> new_user_from(CreateUserRequest const& request)
{
    // The id and password_hash stay unset; create_user fills them in once the password has been
    // hashed.
    NewUser user { .email = std::string(trim(request.email)), .display_name = std::string(trim(request.display_name)), .role = request.role };
    // Unlike the first administrator's, the address's form is not checked.
    if (user.email.empty())
        return api_message::EmailRequired();
    // Runs on the trimmed name, so a name of three blanks counts as missing.
    TRY(check_display_name(user.display_name));
    if (!parse_role(request.role))
        return api_message::InvalidRoleListed(request.role);
    // The password is measured untrimmed, so blanks at its ends count towards the length.
    TRY(check_new_password(request.password));
    return user;
}

} // namespace

asio::awaitable<Result<Reply>> list_users(AppState const& state, Request&, AuthUser const& caller)
{
    CO_TRY(policy::require_admin(caller));
    auto loading = state.db->read([](DbConnection& db) { return load_admin_users(db); });
    auto users = co_await std::move(loading);
    co_return result_reply(users);
}

// Decodes the body, asks the rule, checks the fields, hashes the password and only then inserts
// the row. Each step returns its own error, so nothing is stored unless all the earlier ones
// passed.
asio::awaitable<Result<Reply>> create_user(AppState const& state, Request& request, AuthUser const& caller)
{
    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto fields = CO_TRY(read_create_request(body));
    CO_TRY(policy::require_admin(caller));

    // What the fields contain is judged only after the rule: a caller who is no administrator gets
    // the 403 even if the password is also too short.
    auto user = CO_TRY(new_user_from(fields));
    // Hashed before the write is queued, so the slow hash does not run inside the database work.
    auto hashing = hash_password_async(fields.password);
    auto hash_result = co_await std::move(hashing);
    auto hash = CO_TRY(std::move(hash_result));
    user.password_hash = std::move(hash);
    user.id = new_uuid_v4();

    // Capturing by reference works because user and caller outlive the write: this coroutine stays
    // suspended until it has finished.
    auto inserting = state.db->write([&user, &caller](DbConnection& db) { return insert_user(db, user, caller.id); });
    auto inserted = co_await std::move(inserting);
    // A failed insert leaves here, so the log line and the reply below are only reached for an
    // account that was stored.
    CO_TRY(std::move(inserted));

    log::info(log_target, "user created", { log::display("user_id", user.id), log::display("role", user.role) });
    // Built from the request, not read back: created_at is the server's
    // clock as RFC 3339, while listings show the stored column default.
    co_return record_reply(AdminUser {
        .id = user.id,
        .email = user.email,
        .display_name = user.display_name,
        .role = user.role,
        .active = true,
        .created_at = now_rfc3339(),
        .last_login_at = std::nullopt,
    });
}

// Turns the optional members into one UserUpdate and hands it to a single apply_user_update call.
// Members the client left out stay empty all the way through: for {"active": false} only active is
// set, and no password is hashed.
asio::awaitable<Result<Reply>> update_user(AppState const& state, Request& request, AuthUser const& caller)
{
    auto target = CO_TRY(text_path_param(request, "id"));
    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto fields = CO_TRY(read_update_request(body));
    CO_TRY(policy::require_admin(caller));

    // Roles and the password are checked before the account is looked up:
    // an unknown id with a bad role is a 400, not a 404.
    if (fields.role && !parse_role(*fields.role))
        co_return api_message::InvalidRole(*fields.role);
    // The optionals are copied as they are, so an absent role or active stays absent. The display
    // name and password hash are added below only when sent.
    UserUpdate update { .role = fields.role, .active = fields.active };
    if (fields.display_name)
        update.display_name = std::string(trim(*fields.display_name));
    if (fields.password) {
        // The same byte-length rule as for a new account, checked before any hashing is spent on
        // the password.
        CO_TRY(check_new_password(*fields.password));
        auto hashing = hash_password_async(*fields.password);
        auto hash_result = co_await std::move(hashing);
        auto hash = CO_TRY(std::move(hash_result));
        update.password_hash = std::move(hash);
    }

    auto applying = state.db->write([&target, &caller, &update](DbConnection& db) {
        return apply_user_update(db, target, caller.id, update);
    });
    auto outcome_result = co_await std::move(applying);
    // Connections are closed only after the write has succeeded; on an error the function returns
    // here and they stay open.
    auto outcome = CO_TRY(std::move(outcome_result));
    // A deactivated account or a new password ends its realtime connections too.
    close_ended_sessions(state.notifier(), outcome.ended);
    log::info(log_target, "user updated",
        { log::display("user_id", target), log::display("sessions_ended", std::to_string(outcome.ended.keys.size())) });
    // Unlike create_user, this answers with the record the write returned, not one put together
    // from the request.
    co_return record_reply(outcome.user);
}

// Takes its only input from the path and reads no body. The row work is deactivate_user_rows; this
// function adds the rule, closes the connections of the sessions that ended and logs how many
// there were.
asio::awaitable<Result<Reply>> deactivate_user(AppState const& state, Request& request, AuthUser const& caller)
{
    auto target = CO_TRY(text_path_param(request, "id"));
    CO_TRY(policy::require_admin(caller));

    auto deactivating = state.db->write([&target, &caller](DbConnection& db) {
        return deactivate_user_rows(db, target, caller.id);
    });
    auto ended_result = co_await std::move(deactivating);
    // Must come before the close below: it unwraps the list of ended sessions, and a failed write
    // returns here with no connection touched.
    auto ended = CO_TRY(std::move(ended_result));
    close_ended_sessions(state.notifier(), ended);
    log::info(log_target, "user deactivated",
        { log::display("user_id", target), log::display("sessions_ended", std::to_string(ended.keys.size())) });
    co_return ok_reply();
}

} // namespace velmora::api_admin
