#include "routes/api_read/notes.hpp"

#include "auth/extract.hpp"
#include "blob/stored_files.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "store/attachments.hpp"
#include "store/notes.hpp"

namespace velmora::api_read {

// The caller comes first (authenticated()): without a session the answer is
// 401 before the path or the query is looked at.

asio::awaitable<Result<Reply>> get_note(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = text_path_param(request, "id");
    if (!note_id)
        co_return std::move(note_id).error();
    auto note = co_await state.db->read([&](DbConnection& db) { return store::load_note_with_tags(db, user, *note_id, policy::TemplateRoute::Note); });
    if (!note)
        co_return note.error();
    // The body file is read after the database step.
    note->body = blob::read_note_body(state.config->data_dir, note->body_path);
    co_return record_reply(*note);
}

asio::awaitable<Result<Reply>> list_note_attachments(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = text_path_param(request, "id");
    if (!note_id)
        co_return std::move(note_id).error();
    auto attachments = co_await state.db->read([&](DbConnection& db) { return store::load_note_attachments(db, user, *note_id); });
    co_return result_reply(attachments);
}

asio::awaitable<Result<Reply>> list_recent_notes(AppState const& state, Request& request, AuthUser const& user)
{
    // include_deleted is parsed (a bad value is refused) and then ignored:
    // the recent list never shows deleted notes.
    auto query = NotesPageQuery::from_request(request);
    if (!query)
        co_return std::move(query).error();
    auto page = co_await state.db->read([&](DbConnection& db) { return store::load_recent_notes_page(db, user, query->bounds()); });
    co_return result_reply(page);
}

asio::awaitable<Result<Reply>> list_templates(AppState const& state, Request&, AuthUser const& user)
{
    auto templates = co_await state.db->read([&](DbConnection& db) { return store::load_templates(db, user); });
    co_return result_reply(templates);
}

} // namespace velmora::api_read
