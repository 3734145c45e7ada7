#include "routes/api_read/notebooks.hpp"

#include "auth/extract.hpp"
#include "http/extract.hpp"

#include <fmt/format.h>

namespace velmora::api_read {

namespace {

ApiError notebook_not_found(std::int64_t notebook_id)
{
    return ApiError::NotFound(fmt::format("notebook {}", notebook_id));
}

} // namespace

Result<std::vector<Notebook>> load_visible_notebooks(Database& database, AuthUser const& user)
{
    auto db = database.lock();
    auto ids = TRY(visible_notebook_ids(*db, user));
    if (ids.empty())
        return std::vector<Notebook>();

    auto statement = TRY(db->prepare(fmt::format(
        "{} WHERE nb.id IN (SELECT value FROM json_each(?1)) ORDER BY nb.name COLLATE NOCASE", notebook_select)));
    TRY(statement.bind(1, id_list_parameter(ids)));
    std::vector<Notebook> notebooks;
    notebooks.reserve(ids.size());
    while (TRY(statement.step()))
        notebooks.push_back(TRY(read_notebook(statement, Permission::Read)));

    for (auto& notebook : notebooks) {
        // A listed docket always carries a permission; none reads as read.
        auto permission = TRY(notebook_permission(*db, user, notebook.id));
        notebook.my_permission = permission.value_or(Permission::Read);
    }
    return notebooks;
}

Result<Notebook> notebook_summary(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    auto permission = TRY(notebook_permission(db, user, notebook_id));
    if (!permission)
        return notebook_not_found(notebook_id);
    auto statement = TRY(db.prepare(fmt::format("{} WHERE nb.id = ?1", notebook_select)));
    TRY(statement.bind(1, notebook_id));
    if (!TRY(statement.step()))
        return notebook_not_found(notebook_id);
    return read_notebook(statement, *permission);
}

Result<Notebook> load_notebook_summary(Database& database, AuthUser const& user, std::int64_t notebook_id)
{
    auto db = database.lock();
    return notebook_summary(*db, user, notebook_id);
}

Result<NotePage> load_notebook_notes_page(Database& database, AuthUser const& user, std::int64_t notebook_id,
    PageBounds page, bool include_deleted)
{
    auto db = database.lock();
    auto permission = TRY(notebook_permission(*db, user, notebook_id));
    if (!permission)
        return notebook_not_found(notebook_id);

    std::string filters = include_deleted ? "" : " AND is_deleted = 0";
    if (*permission == Permission::Limited) {
        // Unlike the cross-docket condition, no master-note term here.
        auto uid = sanitize_id_literal(user.id);
        filters += fmt::format(
            " AND (created_by_user_id = '{0}' OR id IN (SELECT note_id FROM note_acl WHERE user_id = '{0}'))", uid);
    }

    NotePage result;
    auto count = TRY(db->prepare(fmt::format("SELECT COUNT(*) FROM notes WHERE notebook_id = ?1{}", filters)));
    TRY(count.bind(1, notebook_id));
    if (!TRY(count.step()))
        return db_error(std::string("note count returned no row"));
    result.total = TRY(count.integer(0));

    auto rows = TRY(db->prepare(fmt::format(
        "SELECT {} FROM notes WHERE notebook_id = ?1{} ORDER BY updated_at DESC LIMIT ?2 OFFSET ?3", note_list_columns, filters)));
    TRY(rows.bind_all(notebook_id, page.limit, page.offset));
    while (TRY(rows.step()))
        result.notes.push_back(TRY(read_note_list_item(rows)));
    return result;
}

// ---- handlers ----
// Arguments are extracted in the order state, caller, path, query: a request
// without a session is answered 401 before its path or query is looked at.

asio::awaitable<Reply> list_notebooks(AppState const& state, Request& request)
{
    auto user = extract_auth_user(state, request);
    if (!user)
        co_return std::move(user).error();
    auto notebooks = load_visible_notebooks(*state.db, *user);
    co_return result_reply(notebooks);
}

asio::awaitable<Reply> get_notebook(AppState const& state, Request& request)
{
    auto user = extract_auth_user(state, request);
    if (!user)
        co_return std::move(user).error();
    auto notebook_id = int_path_param(request, "id");
    if (!notebook_id)
        co_return std::move(notebook_id).error();
    auto notebook = load_notebook_summary(*state.db, *user, *notebook_id);
    co_return result_reply(notebook);
}

asio::awaitable<Reply> list_notebook_notes(AppState const& state, Request& request)
{
    auto user = extract_auth_user(state, request);
    if (!user)
        co_return std::move(user).error();
    auto notebook_id = int_path_param(request, "id");
    if (!notebook_id)
        co_return std::move(notebook_id).error();
    auto query = NotesPageQuery::from_request(request);
    if (!query)
        co_return std::move(query).error();
    auto page = load_notebook_notes_page(*state.db, *user, *notebook_id, query->bounds(), query->includes_deleted());
    co_return result_reply(page);
}

} // namespace velmora::api_read
