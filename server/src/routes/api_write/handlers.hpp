#pragma once
// The handlers of the change routes, each for a signed-in caller.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "blob/note_body.hpp"
#include "core/blocking.hpp"
#include "core/note_change_pool.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::api_write {

// The log target of the change routes.
constexpr std::string_view write_target = "velmora_server::routes::api_write";

asio::awaitable<Result<Reply>> create_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> update_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> delete_note(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> restore_note(AppState const& state, Request& request, AuthUser const& user);

asio::awaitable<Result<Reply>> create_notebook(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> update_notebook(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> ensure_patient_master(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> delete_notebook(AppState const& state, Request& request, AuthUser const& user);

asio::awaitable<Result<Reply>> upload_attachment(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> delete_attachment(AppState const& state, Request& request, AuthUser const& user);

asio::awaitable<Result<Reply>> list_notebook_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> grant_notebook_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> revoke_notebook_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> list_note_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> grant_note_acl(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> revoke_note_acl(AppState const& state, Request& request, AuthUser const& user);

// The checks a change makes before it writes a file share one caller's
// turns on the readers (ReadTurns), whoever sends them: the replies of a
// commit group come back together and their next changes check together,
// and that burst must not take every reader from the read routes.
constexpr std::string_view change_checks_caller = "changes:checks";

// `fn(DbConnection&)` on a reader in one of the change checks' turns.
template<class Fn>
asio::awaitable<std::invoke_result_t<Fn&, DbConnection&>> check_before_change(AppState const& state, Fn fn)
{
    auto taking = state.read_turns->take(std::string(change_checks_caller));
    auto turn = co_await std::move(taking);
    auto reading = state.db->read(std::move(fn));
    co_return co_await std::move(reading);
}

// A note change's checks, then its body's new version: `check(DbConnection&)`
// on a reader in one of the change checks' turns and, when it passes and
// `body` is given, the version written and flushed (NoteBodyFile::write),
// both in one step on the note change pool (core/note_change_pool.hpp). A
// change crosses to another thread and back once for the two instead of
// twice: under many writers each crossing is a wake-up that the network
// threads and the note reads wait behind. A refused check writes no file.
// `body` must outlive the await.
template<class Check>
asio::awaitable<Result<std::optional<blob::NoteBodyFile>>> check_then_write_body(AppState const& state, Check check,
    std::string_view note_id, std::string const* body)
{
    auto taking = state.read_turns->take(std::string(change_checks_caller));
    auto turn = co_await std::move(taking);
    auto step = [&state, &check, &turn, note_id, body, data_dir = state.config->data_dir]()
        -> Result<std::optional<blob::NoteBodyFile>> {
        {
            // The turn is for the reader alone: the file is written without it.
            auto held = std::move(turn);
            auto checked = state.db->run_read(check);
            if (!checked)
                return checked.error();
        }
        if (!body)
            return std::optional<blob::NoteBodyFile>();
        return std::optional<blob::NoteBodyFile>(TRY(blob::NoteBodyFile::write(data_dir, note_id, *body)));
    };
    co_return co_await run_on(note_change_pool(), std::move(step));
}

// The note as a reply: row and tags for the caller, the body from its file.
asio::awaitable<Result<Reply>> reply_with_note(AppState const& state, AuthUser const& user, std::string note_id);

} // namespace velmora::api_write
