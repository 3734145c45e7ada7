// Note changes: decode, authenticate (done by the wrapper), then the store's
// transaction; body files are made before it and renamed inside it, notices
// go out after every lock is released.

#include "routes/api_write/handlers.hpp"

#include "blob/note_body.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/secure_random.hpp"
#include "core/text_bounds.hpp"
#include "core/time_format.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "notify/notifier.hpp"
#include "routes/api_write/requests.hpp"
#include "store/note_bodies.hpp"
#include "store/note_writes.hpp"
#include "store/notes.hpp"
#include "store/records.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora::api_write {

namespace {

// A reply whose body is at most this long is written out where the change
// finished, on its network thread (a few microseconds); a longer one on the
// blocking pool, as a megabyte body takes a while.
constexpr std::size_t inline_reply_body_bytes = 16 * 1024;

// The body file of a reply is read off the network threads.
asio::awaitable<Result<Reply>> note_reply_with_body(AppState const& state, store::Note note, blob::BodyCheck check)
{
    auto data_dir = state.config->data_dir;
    // Read, checked and written as JSON off the network threads: the body may be megabytes.
    auto reading = run_blocking([&]() -> Result<Reply> {
        note.body = TRY(blob::read_checked_note_body(data_dir, note.id, note.body_path, check));
        return record_reply(note);
    });
    co_return co_await std::move(reading);
}

} // namespace

asio::awaitable<Result<Reply>> reply_with_note(AppState const& state, AuthUser const& user, std::string note_id)
{
    blob::StoreReaders reading_body;
    using Found = std::pair<store::Note, blob::BodyCheck>;
    auto loading = state.db->read([&](DbConnection& db) -> Result<Found> {
        auto note = TRY(store::load_note_with_tags(db, user, note_id, policy::TemplateRoute::NoteChange));
        auto check = TRY(store::load_body_check(db, note.id));
        return Found { std::move(note), std::move(check) };
    });
    auto note_result = co_await std::move(loading);
    auto [note, check] = CO_TRY(std::move(note_result));
    co_return co_await note_reply_with_body(state, std::move(note), std::move(check));
}

namespace {

// A request past the note request bound is refused by its length, before
// it is read; the refusal names the note body's bound rather than the
// transport's.
ApiError note_request_refusal(ApiError error)
{
    if (error.kind() == ApiErrorKind::PlainPayloadTooLarge)
        return api_message::NoteBodyTooLarge(max_note_body_bytes / (1024 * 1024));
    return error;
}

} // namespace

// ---- notes: create ----

asio::awaitable<Result<Reply>> create_note(AppState const& state, Request& request, AuthUser const& user)
{
    auto body_result = co_await read_json_body(request, max_note_request_bytes);
    // The parsed request goes as soon as its fields are read: a body near
    // its bound is held once, not twice, while it is written.
    auto fields_result = [&]() -> Result<CreateNoteRequest> {
        if (!body_result)
            return note_request_refusal(std::move(body_result).error());
        return read_create_note(*body_result);
    }();
    body_result = nlohmann::json();
    auto fields = CO_TRY(std::move(fields_result));

    store::NewNote note;
    note.title = std::string(trim(fields.title));
    if (note.title.empty())
        co_return api_message::TitleRequired();
    note.notebook_id = fields.notebook_id;

    // Permission before payload: a refused caller writes no file at all.
    auto checking = check_before_change(state, [&](DbConnection& db) { return store::check_note_create(db, user, note.notebook_id); });
    if (auto allowed = co_await std::move(checking); !allowed)
        co_return allowed.error();

    note.id = new_uuid_v4();
    note.timestamp = now_rfc3339();
    note.body = std::move(fields.body);
    note.tags = std::move(fields.tags);
    note.is_template = fields.is_template;
    note.create_key = CO_TRY(read_create_key(request));

    auto writing = blob::write_note_body(state.config->data_dir, note.id, note.body);
    auto written = co_await std::move(writing);
    auto file = CO_TRY(std::move(written));
    auto inserting = state.db->write([&](DbConnection& db) { return store::insert_note(db, user, note, file); });
    auto record_result = co_await std::move(inserting);
    auto inserted = CO_TRY(std::move(record_result));
    if (!inserted.created)
        co_return co_await reply_with_note(state, user, std::move(inserted.earlier_id));
    co_return record_reply(*inserted.created);
}

// ---- notes: update ----

asio::awaitable<Result<Reply>> update_note(AppState const& state, Request& request, AuthUser const& user)
{
    auto read_result = co_await read_change_request(request, text_path_param(request, "id"), max_note_request_bytes, read_update_note);
    if (!read_result)
        co_return note_request_refusal(std::move(read_result).error());
    auto read = std::move(*read_result);
    auto const& note_id = read.key;
    auto& change = read.record;

    // The checks first, so a refused caller writes no file; the transaction
    // checks again.
    auto check = [&](DbConnection& db) { return store::check_note_update(db, user, note_id, change); };
    auto checking = check_then_write_body(state, check, note_id, change.body ? &*change.body : nullptr);
    auto checked = co_await std::move(checking);
    auto file = CO_TRY(std::move(checked));
    auto data_dir = state.config->data_dir;

    struct Updated {
        store::Note note;
        std::vector<std::string> audience;
        blob::BodyCheck check;
    };
    // The version the reply reads stays until the reply has read it; a
    // change that carries the body answers with it and reads no file.
    std::optional<blob::StoreReaders> reading_body;
    if (!change.body)
        reading_body.emplace();
    auto updating = state.db->write([&](DbConnection& db) -> Result<Updated> {
        TRY(store::update_note_row(db, user, note_id, change, file ? &*file : nullptr, data_dir));
        Updated updated { TRY(store::load_note_with_tags(db, user, note_id, policy::TemplateRoute::NoteChange)), {},
            TRY(store::load_body_check(db, note_id)) };
        // Who hears of it is best effort: a failed query only means no notice.
        if (auto audience = store::note_update_audience(db, note_id))
            updated.audience = std::move(*audience);
        return updated;
    });
    auto updated_result = co_await std::move(updating);
    auto updated = CO_TRY(std::move(updated_result));

    auto& note = updated.note;
    state.notifier().note_updated(updated.audience,
        NoteUpdate { .by_user_id = user.id, .by_display_name = user.display_name, .note_id = note.id, .title = note.title,
            .updated_at = note.updated_at });
    if (change.body) {
        // The version the row names now holds exactly these bytes (written
        // and flushed above, its size and digest committed with the row), so
        // the reply takes them from hand instead of reading the file back.
        note.body = std::move(*change.body);
        if (note.body.size() <= inline_reply_body_bytes)
            co_return record_reply(note);
        auto writing = run_blocking([&] { return record_reply(note); });
        co_return co_await std::move(writing);
    }
    co_return co_await note_reply_with_body(state, std::move(updated.note), std::move(updated.check));
}

// ---- notes: delete and restore ----

namespace {

asio::awaitable<Result<Reply>> set_deleted(AppState const& state, Request& request, AuthUser const& user, store::NoteDeleted deleted)
{
    auto note_id = CO_TRY(text_path_param(request, "id"));
    auto changing = state.db->write([&](DbConnection& db) { return store::set_note_deleted(db, user, note_id, deleted); });
    if (auto changed = co_await std::move(changing); !changed)
        co_return changed.error();
    co_return ok_reply();
}

} // namespace

asio::awaitable<Result<Reply>> delete_note(AppState const& state, Request& request, AuthUser const& user)
{
    co_return co_await set_deleted(state, request, user, store::NoteDeleted::Yes);
}

asio::awaitable<Result<Reply>> restore_note(AppState const& state, Request& request, AuthUser const& user)
{
    co_return co_await set_deleted(state, request, user, store::NoteDeleted::No);
}

} // namespace velmora::api_write
