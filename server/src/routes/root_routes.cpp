#include "routes/root_routes.hpp"

#include "config.hpp"
#include "velmora/common/strict_json.hpp"
#include "routes/page_texts.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

namespace routes {

// nlohmann::json keeps object members in a std::map, which gives the byte
// order of the keys that these generic values are written in.

std::string health_json()
{
    return to_compact(nlohmann::json { { "status", "ok" } });
}

std::string version_json()
{
    return to_compact(nlohmann::json {
        { "name", server_program_name },
        { "version", server_version },
    });
}

asio::awaitable<Result<Reply>> landing_page(AppState const&, Request&)
{
    co_return text_reply(http::status::ok, std::string(pages::landing_page_html()), pages::html_content_type);
}

asio::awaitable<Result<Reply>> health(AppState const&, Request&)
{
    co_return json_reply(health_json());
}

asio::awaitable<Result<Reply>> version(AppState const&, Request&)
{
    co_return json_reply(version_json());
}

} // namespace routes

Router root_router()
{
    Router router;
    router.get("/", routes::landing_page)
        .get("/health", routes::health)
        .get("/version", routes::version);
    return router;
}

} // namespace velmora
