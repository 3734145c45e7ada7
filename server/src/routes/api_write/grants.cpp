// Docket and note grants: list, grant, revoke. The level is checked before
// anything else; the share notice goes out after the database step, and a
// failed notice leaves the grant standing.

#include "routes/api_write/handlers.hpp"

#include "core/api_messages.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "logging.hpp"
#include "realtime/share_notice.hpp"
#include "routes/api_write/requests.hpp"
#include "store/grant_writes.hpp"
#include "store/records.hpp"

namespace velmora::api_write {

namespace {

// Stores and sends the notice on the writer's thread (it takes the database
// lock); the grant's reply waits for it but never fails with it.
asio::awaitable<void> send_share_notice(AppState const& state, AuthUser const& granter, std::string const& grantee_id,
    std::string const& kind, std::string const& target_id, std::string const& target_name, std::string_view failure_message)
{
    // The lambda holds the arguments by reference, which works because this coroutine awaits the
    // work before it ends, and both grant handlers await this coroutine in the expression that
    // builds the arguments. The text made by std::to_string in the docket grant lives just that
    // long; a notice started without being awaited would read freed strings.
    auto sending = state.db->on_writer_thread([&] { return notify_share(state, granter, grantee_id, kind, target_id, target_name); });
    if (auto sent = co_await std::move(sending); !sent)
        log::warn(write_target, failure_message, { log::text("e", sent.error().message()) });
}

} // namespace

// ---- docket grants ----

asio::awaitable<Result<Reply>> list_notebook_acl(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = CO_TRY(int_path_param(request, "id"));
    // No access check is made here: the caller goes into the store call beside the id, and an
    // error from it becomes the reply.
    auto loading = state.db->read([&](DbConnection& db) { return store::load_notebook_acl(db, user, notebook_id); });
    co_return result_reply(co_await std::move(loading));
}

// Reads the docket id and the body together, checks the level, then writes the grant, sends the
// notice and answers with the entry the store returned. The id's result is passed on unopened, so
// read_change_request reports a bad id as well as a bad body.
asio::awaitable<Result<Reply>> grant_notebook_acl(AppState const& state, Request& request, AuthUser const& user)
{
    auto read_result = co_await read_change_request(request, int_path_param(request, "id"), max_small_record_body_bytes,
        [](nlohmann::json const& body) { return read_grant(body, "GrantAclRequest"); });
    auto read = CO_TRY(std::move(read_result));
    // Both names refer into `read`, which stays in the coroutine's frame, so they remain valid
    // across the awaits below and inside the write.
    auto const& notebook_id = read.key;
    auto const& grant = read.record;
    // read_grant takes any string as the permission, so this is the first look at its value; a
    // refused level never reaches the writer.
    if (!store::is_notebook_grant_level(grant.permission))
        co_return api_message::NotebookGrantLevel();

    auto granting = state.db->write([&](DbConnection& db) {
        return store::upsert_notebook_acl(db, user, notebook_id, grant.user_id, grant.permission);
    });
    auto granted_result = co_await std::move(granting);
    // A failed write leaves here, so no notice goes out for a grant that was not stored.
    auto granted = CO_TRY(std::move(granted_result));
    // The grantee and the docket's name come from the write's result, not from the request. The id
    // becomes text because the notice takes one string id for dockets and notes alike.
    co_await send_share_notice(state, user, granted.entry.user_id, "notebook", std::to_string(notebook_id), granted.target_name,
        "share notification (notebook) failed; grant proceeded");
    co_return record_reply(granted.entry);
}

asio::awaitable<Result<Reply>> revoke_notebook_acl(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = CO_TRY(int_path_param(request, "id"));
    // Both path values are decoded before the write is queued, so a bad one costs no database
    // work.
    auto grantee_id = CO_TRY(text_path_param(request, "user_id"));
    auto revoking = state.db->write([&](DbConnection& db) { return store::delete_notebook_acl_row(db, user, notebook_id, grantee_id); });
    // Only failure matters here: success carries nothing into the reply, and unlike a grant a
    // revoke sends no notice from this handler.
    if (auto revoked = co_await std::move(revoking); !revoked)
        co_return revoked.error();
    co_return ok_reply();
}

// ---- note grants ----

asio::awaitable<Result<Reply>> list_note_acl(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = CO_TRY(text_path_param(request, "id"));
    auto loading = state.db->read([&](DbConnection& db) { return store::load_note_acl(db, user, note_id); });
    co_return result_reply(co_await std::move(loading));
}

// The same steps as the docket grant, but the id is text and the level is checked against the
// note's own set, so a change to one handler usually belongs in the other too.
asio::awaitable<Result<Reply>> grant_note_acl(AppState const& state, Request& request, AuthUser const& user)
{
    auto read_result = co_await read_change_request(request, text_path_param(request, "id"), max_small_record_body_bytes,
        [](nlohmann::json const& body) { return read_grant(body, "GrantNoteAclRequest"); });
    auto read = CO_TRY(std::move(read_result));
    auto const& note_id = read.key;
    auto const& grant = read.record;
    if (!store::is_note_grant_level(grant.permission))
        co_return api_message::NoteGrantLevel();

    auto granting = state.db->write([&](DbConnection& db) {
        return store::upsert_note_acl(db, user, note_id, grant.user_id, grant.permission);
    });
    auto granted_result = co_await std::move(granting);
    auto granted = CO_TRY(std::move(granted_result));
    co_await send_share_notice(state, user, granted.entry.user_id, "note", note_id, granted.target_name,
        "share notification (note) failed; grant proceeded");
    co_return record_reply(granted.entry);
}

asio::awaitable<Result<Reply>> revoke_note_acl(AppState const& state, Request& request, AuthUser const& user)
{
    // Both ids are text here, so the compiler would not notice them swapped in the store call: the
    // note comes first, then the grantee.
    auto note_id = CO_TRY(text_path_param(request, "id"));
    auto grantee_id = CO_TRY(text_path_param(request, "user_id"));
    auto revoking = state.db->write([&](DbConnection& db) { return store::delete_note_acl_row(db, user, note_id, grantee_id); });
    if (auto revoked = co_await std::move(revoking); !revoked)
        co_return revoked.error();
    co_return ok_reply();
}

} // namespace velmora::api_write
