#include "routes/api_read/notebooks.hpp"

#include "auth/extract.hpp"
#include "http/extract.hpp"
#include "routes/api_read/caller_reply.hpp"
#include "store/notebooks.hpp"

namespace velmora::api_read {

// The caller comes first: the session lookup opens each read step
// (CallerRead), and path and query are looked at only inside it, so a request
// without a session is answered 401 before any of their refusals.

asio::awaitable<Result<Reply>> list_notebooks(AppState const&, Request&, CallerRead& caller)
{
    auto reading = read_reply(caller, [](DbConnection& db, AuthUser const& user) { return store::load_visible_notebooks(db, user); });
    co_return co_await std::move(reading);
}

asio::awaitable<Result<Reply>> get_notebook(AppState const&, Request& request, CallerRead& caller)
{
    auto reading = read_reply(caller, [&](DbConnection& db, AuthUser const& user) -> Result<store::Notebook> {
        auto notebook_id = TRY(int_path_param(request, "id"));
        return store::notebook_summary(db, user, notebook_id);
    });
    co_return co_await std::move(reading);
}

asio::awaitable<Result<Reply>> list_notebook_notes(AppState const&, Request& request, CallerRead& caller)
{
    auto reading = read_reply(caller, [&](DbConnection& db, AuthUser const& user) -> Result<store::NotePage> {
        auto notebook_id = TRY(int_path_param(request, "id"));
        auto query = TRY(NotesPageQuery::from_request(request));
        return store::load_notebook_notes_page(db, user, notebook_id, query.bounds(), query.includes_deleted(), query.tag);
    });
    co_return co_await std::move(reading);
}

} // namespace velmora::api_read
