#include "routes/api_admin.hpp"

#include "auth/extract.hpp"
#include "auth/session.hpp"
#include "routes/api_admin/handlers.hpp"

namespace velmora {

namespace api_admin {

namespace {

asio::awaitable<Reply> run_signed_in(SignedInHandler const& handler, AppState const& state, Request& request)
{
    auto token = request_token(request);
    if (!token)
        co_return error_reply(ApiError::Unauthenticated());
    auto looking_up = state.db->read([token = std::move(*token)](DbConnection& db) { return lookup_session(db, token); });
    auto user = co_await std::move(looking_up);
    if (!user)
        co_return error_reply(user.error());
    if (!*user)
        co_return error_reply(ApiError::Unauthenticated());
    co_return co_await handler(state, request, **user);
}

} // namespace

Handler signed_in(SignedInHandler handler)
{
    // The router owns the returned handler for the life of the server, so
    // the coroutine may hold `handler` by reference.
    return [handler = std::move(handler)](AppState const& state, Request& request) {
        return run_signed_in(handler, state, request);
    };
}

} // namespace api_admin

Router api_admin_router()
{
    using namespace api_admin;
    Router router;
    router.post("/admin/bootstrap", bootstrap)
        .post("/admin/backup", signed_in(backup))
        .post("/admin/restore", signed_in(restore))
        .get("/admin/users", signed_in(list_users))
        .post("/admin/users", signed_in(create_user))
        .patch("/admin/users/:id", signed_in(update_user))
        .del("/admin/users/:id", signed_in(deactivate_user))
        .get("/admin/audit", signed_in(audit_log));
    return router;
}

} // namespace velmora
