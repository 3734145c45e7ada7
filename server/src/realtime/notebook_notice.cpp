/*
 * Looks up a docket's audience with one database read, then hands that audience to the notifier
 * together with the docket's id and its creator.
 */
#include "realtime/notebook_notice.hpp"

#include "logging.hpp"
#include "notify/notifier.hpp"
#include "realtime/connection_session.hpp"
#include "store/notebook_writes.hpp"

#include <string>
#include <vector>

namespace velmora {

boost::asio::awaitable<void> announce_notebook_created(AppState const& state, AuthUser const& creator, std::int64_t notebook_id)
{
    // Capturing by reference holds because this coroutine's frame stays alive while it awaits the
    // read.
    auto finding = state.db->read([&](DbConnection& db) { return store::notebook_audience(db, notebook_id); });
    auto audience = co_await std::move(finding);
    if (!audience) {
        log::warn(realtime_log_target, "notebook created; its notice was not sent",
            { log::display("notebook_id", std::to_string(notebook_id)), log::text("error", audience.error().message()) });
        co_return;
    }
    // `state` and `creator` are references used here after the wait, so the caller must keep both
    // alive until this coroutine ends.
    state.notifier().notebook_created(*audience,
        NotebookCreated { .by_user_id = creator.id, .by_display_name = creator.display_name, .notebook_id = notebook_id });
}

} // namespace velmora
