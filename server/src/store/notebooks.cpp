/*
 * Reads dockets and their notes for one caller, with access decided by the policy before anything
 * is returned. The listing has the policy's SQL compute a level per row, while the single docket
 * and the notes page ask for the permission first and stop with NotFound if there is none. For
 * notes, that permission also shapes the filter.
 */
#include "store/notebooks.hpp"

#include "core/api_messages.hpp"
#include "store/access.hpp"
#include "store/notes.hpp"

#include <fmt/format.h>

namespace velmora::store {

// The SQL text holds no caller values, so it is built once and kept; the caller is bound anew on
// each call. A NULL level means no access and drops the row.
Result<std::vector<Notebook>> load_visible_notebooks(DbConnection& db, AuthUser const& user)
{
    // One statement: each docket joined with the caller's own grant, its
    // level computed by the policy's rule table.
    static std::string const sql = fmt::format("{} {} WHERE my_level IS NOT NULL ORDER BY nb.name COLLATE NOCASE",
        notebook_select_with(fmt::format("{} AS my_level", policy::notebook_permission_sql())), policy::caller_grant_join());
    auto statement = TRY(db.prepare(sql));
    TRY(policy::bind_caller(statement, user));
    std::vector<Notebook> notebooks;
    while (TRY(statement.step())) {
        // Index 9 is where my_level has to stand after the docket's own columns: adding or
        // removing one in the shared select moves it.
        auto level = parse_permission(TRY(statement.text(9)));
        notebooks.push_back(TRY(read_notebook(statement, level.value_or(Permission::Read))));
    }
    return notebooks;
}

Result<Notebook> notebook_summary(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    auto permission = TRY(notebook_permission(db, user, notebook_id));
    if (!permission)
        return api_message::NotebookNotFound(notebook_id);
    auto statement = TRY(db.prepare(fmt::format("{} WHERE nb.id = ?1", notebook_select)));
    TRY(statement.bind(1, notebook_id));
    if (!TRY(statement.step()))
        return api_message::NotebookNotFound(notebook_id);
    return read_notebook(statement, *permission);
}

Result<NotePage> load_notebook_notes_page(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    PageBounds page, bool include_deleted, std::optional<std::int64_t> tag)
{
    auto permission = TRY(notebook_permission(db, user, notebook_id));
    if (!permission)
        return api_message::NotebookNotFound(notebook_id);

    // Each part brings its own leading " AND ", since the text is appended straight after "?1".
    // Without deleted notes it reads " AND n.is_deleted = 0 AND " plus the policy's condition.
    // Count and page use the same string, so the total matches what paging can reach.
    auto filters = fmt::format("{} AND {}", include_deleted ? "" : " AND n.is_deleted = 0", policy::notebook_notes_condition(*permission));
    if (tag)
        filters += fmt::format(" AND {}", note_tag_condition());

    NotePage result;
    auto count = TRY(db.prepare(fmt::format("SELECT COUNT(*) FROM notes n WHERE n.notebook_id = ?1{}", filters)));
    TRY(count.bind(1, notebook_id));
    TRY(policy::bind_caller(count, user));
    TRY(bind_note_tag(count, tag));
    if (!TRY(count.step()))
        return db_error(std::string("note count returned no row"));
    // Counts all matches, not the page: with 45 notes, limit 20 and offset 40, the page holds 5
    // and the total stays 45.
    result.total = TRY(count.integer(0));

    auto rows = TRY(db.prepare(fmt::format(
        "SELECT {} FROM notes n WHERE n.notebook_id = ?1{} ORDER BY updated_at DESC LIMIT ?2 OFFSET ?3", note_list_columns, filters)));
    TRY(rows.bind_all(notebook_id, page.limit, page.offset));
    TRY(policy::bind_caller(rows, user));
    TRY(bind_note_tag(rows, tag));
    while (TRY(rows.step()))
        result.notes.push_back(TRY(read_note_list_item(rows)));
    return result;
}

} // namespace velmora::store
