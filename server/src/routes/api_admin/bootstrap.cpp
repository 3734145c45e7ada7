// POST /admin/bootstrap: the first administrator of an empty server, signed
// in at once. Open to any caller while the server has no account at all.

#include "auth/bootstrap.hpp"
#include "auth/client_info.hpp"
#include "auth/password.hpp"
#include "core/secure_random.hpp"
#include "http/extract.hpp"
#include "logging.hpp"
#include "routes/api_admin/account_fields.hpp"
#include "routes/api_admin/handlers.hpp"
#include "routes/api_auth.hpp"
#include "store/admin_users.hpp"
#include "velmora/common/unicode.hpp"

#include <chrono>

namespace velmora::api_admin {

namespace {

struct BootstrapRequest {
    std::string email;
    std::string display_name;
    std::string password;
};

Result<BootstrapRequest> read_bootstrap_request(nlohmann::json const& body)
{
    auto record = TRY(open_json_record(body, "BootstrapRequest", { "email", "display_name", "password" }));
    return BootstrapRequest {
        .email = TRY(record_member(record.required_string("email"))),
        .display_name = TRY(record_member(record.required_string("display_name"))),
        .password = TRY(record_member(record.required_string("password"))),
    };
}

// The account the request describes, trimmed and checked in the order the
// client is told about them; the password is only checked here.
Result<NewUser> first_admin_from(BootstrapRequest const& request)
{
    NewUser admin { .email = std::string(trim(request.email)), .display_name = std::string(trim(request.display_name)), .role = "admin" };
    // Nothing more of the address's form is checked.
    if (admin.email.find('@') == std::string::npos || admin.email.size() < 3)
        return api_message::BootstrapEmailInvalid();
    TRY(check_display_name(admin.display_name));
    TRY(check_new_password(request.password));
    return admin;
}

} // namespace

asio::awaitable<Result<Reply>> bootstrap(AppState const& state, Request& request)
{
    // No session is looked up: a token, valid or not, changes nothing here.
    auto const user_agent = client_user_agent(request);
    auto const address = client_address(request);

    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto fields = CO_TRY(read_bootstrap_request(body));
    auto admin = CO_TRY(first_admin_from(fields));

    // A closed server is refused before the Argon2 work, so requests to it
    // cost a count, not 19 MiB and two passes each. The insert checks again.
    auto counting = state.db->read([](DbConnection& db) { return count_users(db); });
    auto existing_result = co_await std::move(counting);
    auto existing = CO_TRY(std::move(existing_result));
    if (existing > 0)
        co_return api_message::BootstrapClosed();

    auto hashing = hash_password_async(fields.password);
    auto hash_result = co_await std::move(hashing);
    auto hash = CO_TRY(std::move(hash_result));
    admin.password_hash = std::move(hash);
    admin.id = new_uuid_v4();

    auto creating = state.db->write([&admin, &user_agent, &address](DbConnection& db) -> Result<Session> {
        TRY(insert_http_bootstrap_admin(db, admin));
        // The account is committed and bootstrap closed: should the session
        // fail, the reply is that error and the administrator signs in normally.
        auto const now = std::chrono::system_clock::now();
        auto transaction = TRY(Transaction::begin(db));
        auto session = TRY(create_session_at(db, admin.id, user_agent, address, now));
        TRY(mark_last_login(db, admin.id, now));
        TRY(transaction.commit());
        return session;
    });
    auto session_result = co_await std::move(creating);
    auto session = CO_TRY(std::move(session_result));

    log::info(log_target, "first administrator created over HTTP", { log::display("user_id", admin.id) });
    AuthUser user { .id = admin.id, .email = admin.email, .display_name = admin.display_name, .role = Role::Admin };
    co_return json_reply(to_compact(login_response_record(session, user)));
}

} // namespace velmora::api_admin
