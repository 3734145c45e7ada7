/*
 * Answers the admin page's two GET routes with the fixed texts, copying each into its reply.
 */
#include "routes/admin_pages.hpp"

#include "routes/page_texts.hpp"

namespace velmora {

namespace routes {

asio::awaitable<Result<Reply>> admin_index(AppState const&, Request&)
{
    co_return text_reply(http::status::ok, std::string(pages::admin_page_html()), pages::html_content_type);
}

asio::awaitable<Result<Reply>> admin_style(AppState const&, Request&)
{
    co_return text_reply(http::status::ok, std::string(pages::admin_style_css()), pages::css_content_type);
}

} // namespace routes

Router admin_pages_router()
{
    Router router;
    // The page links to /admin/style.css by absolute path, so the mount prefix and this path must
    // change together.
    router.get("/", routes::admin_index).get("/style.css", routes::admin_style);
    return router;
}

} // namespace velmora
