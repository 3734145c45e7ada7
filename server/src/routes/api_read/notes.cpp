#include "routes/api_read/notes.hpp"

#include "auth/access.hpp"
#include "auth/extract.hpp"
#include "velmora/common/unicode.hpp"
#include "db/data_dir.hpp"
#include "http/extract.hpp"
#include "blob/stored_files.hpp"

#include <fmt/format.h>

namespace velmora::api_read {

namespace {

ApiError note_not_found(std::string_view note_id)
{
    return ApiError::NotFound(fmt::format("note {}", note_id));
}

// None and a missing note answer alike: a closed note is never a 403.
Result<void> require_note_access(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto access = TRY(note_access(db, user, note_id));
    if (!access)
        return note_not_found(note_id);
    return {};
}

Result<std::vector<NoteListItem>> read_note_list(Statement& statement)
{
    std::vector<NoteListItem> items;
    while (TRY(statement.step()))
        items.push_back(TRY(read_note_list_item(statement)));
    return items;
}

} // namespace

Result<Note> load_note_with_tags(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto row = TRY(db.prepare(
        "SELECT id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id, is_template, is_shared, is_deleted "
        "FROM notes WHERE id = ?1"));
    TRY(row.bind(1, note_id));
    if (!TRY(row.step()))
        return note_not_found(note_id);
    Note note;
    note.id = TRY(row.text(0));
    note.notebook_id = TRY(row.integer(1));
    note.title = TRY(row.text(2));
    note.body_path = TRY(row.text(3));
    note.created_at = TRY(row.text(4));
    note.updated_at = TRY(row.text(5));
    note.created_by_user_id = TRY(row.optional_text(6));
    note.is_template = TRY(row.boolean(7));
    note.is_shared = TRY(row.boolean(8));
    note.is_deleted = TRY(row.boolean(9));

    if (!(note.is_template && policy::template_open(policy::TemplateRoute::Note, user.role)))
        TRY(require_note_access(db, user, note_id));

    auto tags = TRY(db.prepare(
        "SELECT t.name FROM tags t JOIN note_tags nt ON nt.tag_id = t.id WHERE nt.note_id = ?1 ORDER BY t.name COLLATE NOCASE"));
    TRY(tags.bind(1, note.id));
    while (TRY(tags.step()))
        note.tags.push_back(TRY(tags.text(0)));
    return note;
}

Result<std::vector<Attachment>> load_note_attachments(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto note = TRY(db.prepare("SELECT is_template FROM notes WHERE id = ?1"));
    TRY(note.bind(1, note_id));
    if (!TRY(note.step()))
        return note_not_found(note_id);
    bool is_template = TRY(note.boolean(0));

    if (!(is_template && policy::template_open(policy::TemplateRoute::NoteAttachments, user.role)))
        TRY(require_note_access(db, user, note_id));

    auto rows = TRY(db.prepare(fmt::format("SELECT {} FROM attachments WHERE note_id = ?1 ORDER BY id", attachment_columns)));
    TRY(rows.bind(1, note_id));
    std::vector<AttachmentRow> attachments;
    while (TRY(rows.step()))
        attachments.push_back(TRY(read_attachment_row(rows)));
    return attachment_url(std::move(attachments));
}

Result<NotePage> load_recent_notes_page(DbConnection& db, AuthUser const& user, PageBounds page)
{
    auto visible = policy::notes_condition(policy::NoteList::Visible, user.role);
    NotePage result;
    auto count = TRY(db.prepare(fmt::format("SELECT COUNT(*) FROM notes n WHERE n.is_deleted = 0 AND {}", visible)));
    TRY(policy::bind_caller(count, user));
    if (!TRY(count.step()))
        return db_error(std::string("note count returned no row"));
    result.total = TRY(count.integer(0));

    auto rows = TRY(db.prepare(fmt::format(
        "SELECT {} FROM notes n WHERE n.is_deleted = 0 AND {} ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2", note_list_columns, visible)));
    TRY(rows.bind_all(page.limit, page.offset));
    TRY(policy::bind_caller(rows, user));
    result.notes = TRY(read_note_list(rows));
    return result;
}

Result<std::vector<NoteListItem>> load_templates(DbConnection& db, AuthUser const& user)
{
    // Every template server-wide, whatever the caller's docket permissions,
    // for the roles the policy opens them to; the others see their visible ones.
    auto visible = policy::template_open(policy::TemplateRoute::TemplateList, user.role)
        ? std::string("(1)")
        : policy::notes_condition(policy::NoteList::Visible, user.role);
    auto rows = TRY(db.prepare(fmt::format(
        "SELECT {} FROM notes n WHERE n.is_template = 1 AND n.is_deleted = 0 AND {} ORDER BY title COLLATE NOCASE", note_list_columns, visible)));
    TRY(policy::bind_caller(rows, user));
    return read_note_list(rows);
}

// ---- handlers ----
// The caller comes first (authenticated()): without a session the answer is
// 401 before the path or the query is looked at.

asio::awaitable<Reply> get_note(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = text_path_param(request, "id");
    if (!note_id)
        co_return std::move(note_id).error();
    auto note = co_await state.db->read([&](DbConnection& db) { return load_note_with_tags(db, user, *note_id); });
    if (!note)
        co_return error_reply(note.error());
    // The body file is read after the database step.
    note->body = blob::read_note_body(state.config->data_dir, note->body_path);
    co_return record_reply(*note);
}

asio::awaitable<Reply> list_note_attachments(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = text_path_param(request, "id");
    if (!note_id)
        co_return std::move(note_id).error();
    auto attachments = co_await state.db->read([&](DbConnection& db) { return load_note_attachments(db, user, *note_id); });
    co_return result_reply(attachments);
}

asio::awaitable<Reply> list_recent_notes(AppState const& state, Request& request, AuthUser const& user)
{
    // include_deleted is parsed (a bad value is refused) and then ignored:
    // the recent list never shows deleted notes.
    auto query = NotesPageQuery::from_request(request);
    if (!query)
        co_return std::move(query).error();
    auto page = co_await state.db->read([&](DbConnection& db) { return load_recent_notes_page(db, user, query->bounds()); });
    co_return result_reply(page);
}

asio::awaitable<Reply> list_templates(AppState const& state, Request&, AuthUser const& user)
{
    auto templates = co_await state.db->read([&](DbConnection& db) { return load_templates(db, user); });
    co_return result_reply(templates);
}

} // namespace velmora::api_read
