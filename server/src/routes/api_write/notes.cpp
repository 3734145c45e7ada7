// Note changes: decode, authenticate (done by the wrapper), then the store's
// transaction; body files are made before it and renamed inside it, notices
// go out after every lock is released.

#include "routes/api_write/handlers.hpp"

#include "blob/note_body.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/process_limits.hpp"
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
// A note whose body is longer than this is written as its reply is sent,
// a piece at a time: made whole, the reply would hold the body a second
// time (beside what SQLite still holds of a body it has just indexed).
constexpr std::size_t streamed_reply_body_bytes = 1024 * 1024;
// Body bytes escaped into one piece of a streamed reply, on the network
// thread (a fraction of a millisecond).
constexpr std::size_t reply_piece_body_bytes = 256 * 1024;

// The note's record, its body escaped piece by piece while it is sent.
class NoteReplyStream final : public BodyStream {
public:
    // Nothing when the record's text does not show where its body goes.
    static std::shared_ptr<NoteReplyStream> create(store::Note note)
    {
        auto body = std::exchange(note.body, std::string());
        auto text = to_json_text(note);
        // Quotes inside the text values before it are escaped, so the first
        // such run is the body's own key with its (empty) value.
        static constexpr std::string_view empty_body = ",\"body\":\"\"";
        auto at = text.find(empty_body);
        if (at == std::string::npos)
            return nullptr;
        auto const value_start = at + empty_body.size() - 1;
        auto stream = std::make_shared<NoteReplyStream>();
        stream->m_head = text.substr(0, value_start);
        stream->m_tail = text.substr(value_start);
        stream->m_body = std::move(body);
        return stream;
    }

    asio::awaitable<Result<std::string>> next() override
    {
        if (!m_head.empty())
            co_return std::exchange(m_head, std::string());
        if (m_at < m_body.size()) {
            auto end = std::min(m_body.size(), m_at + reply_piece_body_bytes);
            // A piece ends between characters (a character has at most
            // three continuation bytes): the escaping checks each piece as
            // UTF-8 of its own.
            for (int back = 0; back < 3 && end < m_body.size() && (static_cast<unsigned char>(m_body[end]) & 0xC0) == 0x80; ++back)
                --end;
            std::string piece;
            json_text::append_string(piece, std::string_view(m_body).substr(m_at, end - m_at));
            m_at = end;
            // Without its quotes: they are the head's and the tail's.
            piece.pop_back();
            piece.erase(0, 1);
            if (m_at == m_body.size())
                m_body = std::string();
            if (!piece.empty())
                co_return piece;
        }
        co_return std::exchange(m_tail, std::string());
    }

private:
    std::string m_head;
    std::string m_body;
    std::size_t m_at = 0;
    std::string m_tail;
};

// The note's record as the reply: whole, or streamed when its body is long.
Reply note_reply(store::Note note)
{
    if (note.body.size() > streamed_reply_body_bytes) {
        if (auto stream = NoteReplyStream::create(std::move(note))) {
            Reply reply;
            reply.headers.set(http::field::content_type, "application/json");
            reply.stream = std::move(stream);
            return reply;
        }
    }
    return record_reply(note);
}

// The body file of a reply is read off the network threads.
asio::awaitable<Result<Reply>> note_reply_with_body(AppState const& state, store::Note note, blob::BodyCheck check)
{
    auto data_dir = state.config->data_dir;
    // Read, checked and written as JSON off the network threads: the body may be megabytes.
    auto reading = run_blocking([&]() -> Result<Reply> {
        note.body = TRY(blob::read_checked_note_body(data_dir, note.id, note.body_path, check));
        return note_reply(std::move(note));
    });
    co_return co_await std::move(reading);
}

} // namespace

asio::awaitable<Result<Reply>> reply_with_note(AppState const& state, AuthUser const& user, std::string note_id)
{
    blob::StoreReaders reading_body;
    using Found = std::pair<store::Note, blob::BodyCheck>;
    auto loading = state.db->read([&](DbConnection& db) -> Result<Found> {
        auto [note, check] = TRY(store::load_note_with_body_check(db, user, note_id, policy::TemplateRoute::NoteChange));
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
    std::size_t const body_bytes = fields.body.size();
    give_back_freed_heap_after(body_bytes);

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
    give_back_freed_heap_after(body_bytes);
    if (!inserted.created)
        co_return co_await reply_with_note(state, user, std::move(inserted.earlier_id));
    // The record comes without its body, which is this one.
    inserted.created->body = std::move(note.body);
    if (inserted.created->body.size() <= inline_reply_body_bytes)
        co_return record_reply(*inserted.created);
    auto replying = run_blocking([&] { return note_reply(std::move(*inserted.created)); });
    co_return co_await std::move(replying);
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
    std::size_t const body_bytes = change.body ? change.body->size() : 0;
    give_back_freed_heap_after(body_bytes);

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
        auto [note, check] = TRY(store::load_note_with_body_check(db, user, note_id, policy::TemplateRoute::NoteChange));
        Updated updated { std::move(note), {}, std::move(check) };
        // Who hears of it is best effort: a failed query only means no notice.
        if (auto audience = store::note_update_audience(db, note_id))
            updated.audience = std::move(*audience);
        return updated;
    });
    auto updated_result = co_await std::move(updating);
    auto updated = CO_TRY(std::move(updated_result));
    give_back_freed_heap_after(body_bytes);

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
        auto writing = run_blocking([&] { return note_reply(std::move(note)); });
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
