#include "routes/api_read/notebooks.hpp"

#include "auth/extract.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "store/notebooks.hpp"

namespace velmora::api_read {

// The caller comes first (authenticated()): a request without a session is
// answered 401 before its path or query is looked at.

asio::awaitable<Result<Reply>> list_notebooks(AppState const& state, Request&, AuthUser const& user)
{
    auto notebooks = co_await state.db->read([&](DbConnection& db) { return store::load_visible_notebooks(db, user); });
    co_return result_reply(notebooks);
}

asio::awaitable<Result<Reply>> get_notebook(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = int_path_param(request, "id");
    if (!notebook_id)
        co_return std::move(notebook_id).error();
    auto notebook = co_await state.db->read([&](DbConnection& db) { return store::notebook_summary(db, user, *notebook_id); });
    co_return result_reply(notebook);
}

asio::awaitable<Result<Reply>> list_notebook_notes(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = int_path_param(request, "id");
    if (!notebook_id)
        co_return std::move(notebook_id).error();
    auto query = NotesPageQuery::from_request(request);
    if (!query)
        co_return std::move(query).error();
    auto page = co_await state.db->read([&](DbConnection& db) {
        return store::load_notebook_notes_page(db, user, *notebook_id, query->bounds(), query->includes_deleted());
    });
    co_return result_reply(page);
}

} // namespace velmora::api_read
