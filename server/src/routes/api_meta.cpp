/*
 * Answers GET /meta with the program's name and version and the number of accounts, counted afresh
 * in the database for each request. The handler is registered without a sign-in wrapper.
 */
#include "routes/api_meta.hpp"

#include "app_state.hpp"
#include "store/admin_users.hpp"
#include "config.hpp"
#include "db/database.hpp"
#include "velmora/common/strict_json.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

namespace routes {

// needs_bootstrap and user_count come from the same number, so one reply cannot contradict itself:
// 0 gives true, 1 gives false.
std::string meta_json(std::int64_t user_count)
{
    // A std::map-backed object: members come out in byte order of the key.
    return to_compact(nlohmann::json {
        { "name", server_program_name },
        { "needs_bootstrap", user_count == 0 },
        { "user_count", user_count },
        { "version", server_version },
    });
}

asio::awaitable<Result<Reply>> meta(AppState const& state, Request&)
{
    auto user_count_result = co_await state.db->read([](DbConnection& db) { return count_users(db); });
    auto user_count = CO_TRY(std::move(user_count_result));
    co_return json_reply(meta_json(user_count));
}

} // namespace routes

Router api_meta_router()
{
    Router router;
    router.get("/meta", routes::meta);
    return router;
}

} // namespace velmora
