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

// The note's record as JSON text without the body's value, and where that
// value goes: with the body's JSON text there, byte for byte store::Note's
// own record.
std::size_t write_note_record(store::Note const& note, std::string& out)
{
    out.reserve(note.title.size() + 1024);
    std::size_t body_at = 0;
    out += '{';
    bool first = true;
    note.visit_fields([&](std::string_view key, auto const& value) {
        if (!first)
            out += ',';
        first = false;
        json_text::append_key(out, key);
        if (key == "body")
            body_at = out.size();
        else
            json_text::append_value(out, value);
    });
    out += '}';
    return body_at;
}

} // namespace

asio::awaitable<Result<Reply>> get_note(AppState const& state, Request& request, CallerRead& caller)
{
    // Taken before the read step, whose answer is kept under it.
    auto const stamp = KeptReads::stamp_of(*state.db);
    if (auto reply = kept_reply(state, caller, KeptReads::Kind::Note, request.param("id"), stamp))
        co_return std::move(*reply);
    // The version the row names is not removed before it has been read.
    blob::StoreReaders reading_body;
    // The body file is read, checked and written into the reply on the
    // reader, right after the rows: a 1 MB body costs a network thread
    // nothing but its sending. A damaged file is an error, never a note
    // that looks whole.
    auto step = [&](DbConnection& db, AuthUser const& user) -> Result<Reply> {
        auto note_id = TRY(text_path_param(request, "id"));
        auto [note, check] = TRY(store::load_note_with_body_check(db, user, note_id, policy::TemplateRoute::Note));
        auto body_json = TRY(blob::read_checked_note_body_json(state.config->data_dir, note.id, note.body_path, check));
        KeptReads::Read read;
        read.body_at = write_note_record(note, read.reply);
        auto reply = json_reply(read.reply_with(*body_json));
        // Kept only where it can be answered again: the body store keeps
        // this text (it holds a share of it besides this step); and only
        // once asked for again.
        if (stamp && caller.session_expires_at() && body_json.use_count() > 1
            && state.kept_reads->asked_before(*state.db, caller.token(), KeptReads::Kind::Note, request.param("id"), *stamp)) {
            read.stamp = *stamp;
            read.session_expires_at = *caller.session_expires_at();
            read.bodies.push_back({ std::move(note.body_path), std::move(check) });
            read.body_json = body_json;
            state.kept_reads->keep(*state.db, caller.token(), KeptReads::Kind::Note, request.param("id"), std::move(read));
        }
        return reply;
    };
    auto reading = caller.read(std::move(step));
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
