#include "store/notes.hpp"

#include "core/api_messages.hpp"
#include "store/access.hpp"
#include "store/note_tags.hpp"

#include <fmt/format.h>

namespace velmora::store {

namespace {

Result<std::vector<NoteListItem>> read_note_list(Statement& statement)
{
    std::vector<NoteListItem> items;
    while (TRY(statement.step()))
        items.push_back(TRY(read_note_list_item(statement)));
    return items;
}

} // namespace

namespace {

// How many columns note_columns names: what a statement selects after them
// starts there.
constexpr int note_column_count = 11;

// The statement of a note's row: note_columns, then `more` (read by the
// caller's `read_more`), then the caller's access to it.
std::string note_row_statement(std::string_view more)
{
    return fmt::format("SELECT {}{}, {} FROM notes {} WHERE notes.id = ?1", note_columns, more, note_access_columns("notes"),
        note_access_joins("notes"));
}

// The note's row selected by `sql` (note_row_statement: `more_columns`
// columns after note_columns, which `read_more` reads), its access check
// and its tags.
template<class ReadMore>
Result<Note> load_note_row(DbConnection& db, AuthUser const& user, std::string_view note_id, policy::TemplateRoute route,
    std::string const& sql, int more_columns, ReadMore&& read_more)
{
    auto row = TRY(db.prepare(sql));
    TRY(row.bind(1, note_id));
    TRY(policy::bind_caller(row, user));
    if (!TRY(row.step()))
        return api_message::NoteNotFound(note_id);
    auto note = TRY(read_note(row));
    TRY(read_more(row));

    // None and a missing note answer alike: a closed note is never a 403.
    if (!(note.is_template && policy::template_open(route, user.role)) && !TRY(note_access_in_row(row, note_column_count + more_columns, user)))
        return api_message::NoteNotFound(note_id);

    note.tags = TRY(note_tag_names(db, note.id));
    return note;
}

} // namespace

Result<Note> load_note_with_tags(DbConnection& db, AuthUser const& user, std::string_view note_id,
    policy::TemplateRoute route)
{
    static std::string const sql = note_row_statement("");
    return load_note_row(db, user, note_id, route, sql, 0, [](Statement const&) -> Result<void> { return {}; });
}

Result<CheckedNote> load_note_with_body_check(DbConnection& db, AuthUser const& user, std::string_view note_id,
    policy::TemplateRoute route)
{
    static std::string const sql = note_row_statement(", notes.body_size, notes.body_sha256");
    blob::BodyCheck check;
    auto note = TRY(load_note_row(db, user, note_id, route, sql, 2, [&](Statement const& row) -> Result<void> {
        check.size = TRY(row.optional_integer(note_column_count));
        check.sha256 = TRY(row.optional_text(note_column_count + 1));
        return {};
    }));
    return CheckedNote { std::move(note), std::move(check) };
}

std::string note_tag_condition()
{
    return fmt::format("EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id AND nt.tag_id = ?{})", note_tag_param);
}

Result<void> bind_note_tag(Statement& statement, std::optional<std::int64_t> tag)
{
    if (tag)
        TRY(statement.bind(note_tag_param, *tag));
    return {};
}

Result<NotePage> load_recent_notes_page(DbConnection& db, AuthUser const& user, PageBounds page, std::optional<std::int64_t> tag)
{
    auto visible = policy::notes_condition(policy::NoteList::Visible, user.role);
    if (tag)
        visible = fmt::format("{} AND {}", visible, note_tag_condition());
    NotePage result;
    auto count = TRY(db.prepare(fmt::format("SELECT COUNT(*) FROM notes n WHERE n.is_deleted = 0 AND {}", visible)));
    TRY(policy::bind_caller(count, user));
    TRY(bind_note_tag(count, tag));
    if (!TRY(count.step()))
        return db_error(std::string("note count returned no row"));
    result.total = TRY(count.integer(0));

    auto rows = TRY(db.prepare(fmt::format(
        "SELECT {} FROM notes n WHERE n.is_deleted = 0 AND {} ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2", note_list_columns, visible)));
    TRY(rows.bind_all(page.limit, page.offset));
    TRY(policy::bind_caller(rows, user));
    TRY(bind_note_tag(rows, tag));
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

} // namespace velmora::store
