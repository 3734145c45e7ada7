#include "routes/api_read/notes.hpp"

#include "auth/extract.hpp"
#include "blob/note_body.hpp"
#include "blob/stored_files.hpp"
#include "core/record_json.hpp"
#include "http/extract.hpp"
#include "routes/api_read/caller_reply.hpp"
#include "store/attachments.hpp"
#include "store/notes.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora::api_read {

// The caller comes first: the session lookup opens each read step
// (CallerRead), and path and query are looked at only inside it, so without a
// session the answer is 401 before any of their refusals.

namespace {

// A note's record with its body as the body store's JSON text (kept beside
// the body's verdict, so a note read again is not escaped again): byte for
// byte store::Note's own record with the body in it.
struct NoteWithBodyJson {
    store::Note note; // its `body` stays empty
    std::shared_ptr<std::string const> body_json;

    // The body's text and room for the other fields: a title and a few ids
    // and times.
    std::size_t json_text_size_hint() const { return body_json->size() + note.title.size() + 1024; }

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        note.visit_fields([&](std::string_view key, auto const& value) {
            if (key == "body")
                field(key, json_text::CompactText { *body_json });
            else
                field(key, value);
        });
    }
};

} // namespace

asio::awaitable<Result<Reply>> get_note(AppState const& state, Request& request, CallerRead& caller)
{
    // The version the row names is not removed before it has been read.
    blob::StoreReaders reading_body;
    // The body file is read, checked and written into the reply on the
    // reader, right after the rows: a 1 MB body costs a network thread
    // nothing but its sending. A damaged file is an error, never a note
    // that looks whole.
    auto reading = read_reply(caller, [&](DbConnection& db, AuthUser const& user) -> Result<NoteWithBodyJson> {
        auto note_id = TRY(text_path_param(request, "id"));
        auto [note, check] = TRY(store::load_note_with_body_check(db, user, note_id, policy::TemplateRoute::Note));
        auto body_json = TRY(blob::read_checked_note_body_json(state.config->data_dir, note.id, note.body_path, check));
        return NoteWithBodyJson { std::move(note), std::move(body_json) };
    });
    co_return co_await std::move(reading);
}

asio::awaitable<Result<Reply>> list_note_attachments(AppState const&, Request& request, CallerRead& caller)
{
    auto reading = read_reply(caller, [&](DbConnection& db, AuthUser const& user) -> Result<std::vector<store::Attachment>> {
        auto note_id = TRY(text_path_param(request, "id"));
        return store::load_note_attachments(db, user, note_id);
    });
    co_return co_await std::move(reading);
}

asio::awaitable<Result<Reply>> list_recent_notes(AppState const&, Request& request, CallerRead& caller)
{
    auto reading = read_reply(caller, [&](DbConnection& db, AuthUser const& user) -> Result<store::NotePage> {
        // include_deleted is parsed (a bad value is refused) and then ignored:
        // the recent list never shows deleted notes.
        auto query = TRY(NotesPageQuery::from_request(request));
        return store::load_recent_notes_page(db, user, query.bounds(), query.tag);
    });
    co_return co_await std::move(reading);
}

asio::awaitable<Result<Reply>> list_templates(AppState const&, Request&, CallerRead& caller)
{
    auto reading = read_reply(caller, [](DbConnection& db, AuthUser const& user) { return store::load_templates(db, user); });
    co_return co_await std::move(reading);
}

} // namespace velmora::api_read
