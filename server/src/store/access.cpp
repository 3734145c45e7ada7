/*
 * Turns rows of dockets, notes and grants into access levels: SQL gathers the facts and the policy
 * functions decide. The single lookups bind the id as ?1, then the caller, step once and hand the
 * row to a reader that counts columns from `first`. Notes build on dockets, as a note's facts
 * include the caller's level on its docket. The two list functions share one query that works out
 * the level in SQL instead.
 */
#include "store/access.hpp"

#include "core/api_messages.hpp"

#include <fmt/format.h>

namespace velmora::store {

namespace {

// The facts the docket table reads, from columns `first`.. of a row that
// selected owner_user_id, is_shared and the caller's grant g.permission.
Result<policy::NotebookFacts> read_notebook_facts(Statement& row, int first, AuthUser const& user)
{
    policy::NotebookFacts facts;
    auto owner = TRY(row.optional_text(first));
    // A docket with a NULL owner belongs to no caller, so the optional is tested before the ids
    // are compared.
    facts.caller_owns = owner && *owner == user.id;
    facts.is_shared = TRY(row.integer(first + 1)) == 1;
    if (auto grant = TRY(row.optional_text(first + 2)))
        facts.grant = parse_grant(*grant);
    return facts;
}

// Only "read" and "write" open a note; the lists' SQL uses the same two.
std::optional<NoteAccess> parse_note_grant(std::optional<std::string> const& text)
{
    // An empty optional equals neither text, so a note without a grant ends at nullopt like an
    // unknown text does.
    if (text == "write")
        return NoteAccess::Write;
    if (text == "read")
        return NoteAccess::Read;
    return std::nullopt;
}

// Every docket the caller has a level on, with that level, ascending.
template<class Visit>
Result<void> for_each_notebook_level(DbConnection& db, AuthUser const& user, Visit&& visit)
{
    // Built once, since the text is the same for every caller; only the bound values differ.
    // SQLite lets WHERE name the alias `level`, so the permission expression stands in the query
    // once.
    static std::string const sql = fmt::format("SELECT nb.id, {0} AS level FROM notebooks nb {1} WHERE level IS NOT NULL ORDER BY nb.id",
        policy::notebook_permission_sql(), policy::caller_grant_join());
    auto statement = TRY(db.prepare(sql));
    TRY(policy::bind_caller(statement, user));
    while (TRY(statement.step())) {
        auto id = TRY(statement.integer(0));
        // A level text that parse_permission() does not know skips the docket instead of failing
        // the list.
        if (auto level = parse_permission(TRY(statement.text(1))))
            visit(id, *level);
    }
    return {};
}

} // namespace

Result<std::optional<Permission>> notebook_permission(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    static std::string const sql = fmt::format("SELECT nb.owner_user_id, nb.is_shared, g.permission FROM notebooks nb {} WHERE nb.id = ?1",
        policy::caller_grant_join());
    auto row = TRY(db.prepare(sql));
    TRY(row.bind(1, notebook_id));
    TRY(policy::bind_caller(row, user));
    // A docket that does not exist gives the same nullopt as one the caller has no level on.
    if (!TRY(row.step()))
        return std::optional<Permission>();
    return policy::notebook_permission(user.role, TRY(read_notebook_facts(row, 0, user)));
}

std::string note_access_columns(std::string_view table)
{
    // One row holds every fact both tables read. A note whose docket row is
    // gone has no docket level; its note grant still counts.
    return fmt::format("{0}.created_by_user_id, nb.id IS NOT NULL, COALESCE(nb.master_note_id = {0}.id, 0), "
                       "(SELECT permission FROM note_acl WHERE note_id = {0}.id AND user_id = ?{1}), "
                       "nb.owner_user_id, COALESCE(nb.is_shared, 0), g.permission",
        table, policy::caller_id_param);
}

// The left join keeps a note whose docket is gone. The aliases `nb` and `g` are the ones
// note_access_columns() reads, so both strings belong in one statement.
std::string note_access_joins(std::string_view table)
{
    return fmt::format("LEFT JOIN notebooks nb ON nb.id = {}.notebook_id {}", table, policy::caller_grant_join());
}

// Reads by position, so the order here and in note_access_columns() must change together. With
// `first` 0, column 1 tells whether the docket exists and columns 4 to 6 are its facts, read only
// if it does.
Result<std::optional<NoteAccess>> note_access_in_row(Statement& row, int first, AuthUser const& user)
{
    policy::NoteFacts facts;
    auto author = TRY(row.optional_text(first));
    facts.caller_wrote = author && *author == user.id;
    facts.is_master = TRY(row.boolean(first + 2));
    facts.note_grant = parse_note_grant(TRY(row.optional_text(first + 3)));
    if (TRY(row.boolean(first + 1)))
        facts.notebook = policy::notebook_permission(user.role, TRY(read_notebook_facts(row, first + 4, user)));
    return policy::note_access(facts);
}

Result<std::optional<NoteAccess>> note_access(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    static std::string const sql = fmt::format("SELECT {} FROM notes n {} WHERE n.id = ?1", note_access_columns("n"), note_access_joins("n"));
    auto row = TRY(db.prepare(sql));
    TRY(row.bind(1, note_id));
    TRY(policy::bind_caller(row, user));
    if (!TRY(row.step()))
        return std::optional<NoteAccess>();
    return note_access_in_row(row, 0, user);
}

Result<std::vector<std::int64_t>> visible_notebook_ids(DbConnection& db, AuthUser const& user)
{
    std::vector<std::int64_t> ids;
    TRY(for_each_notebook_level(db, user, [&](std::int64_t id, Permission) { ids.push_back(id); }));
    return ids;
}

Result<AccessibleNotebooks> accessible_notebook_ids(DbConnection& db, AuthUser const& user)
{
    AccessibleNotebooks lists;
    // Each docket lands in one list, and both keep the query's ascending order.
    TRY(for_each_notebook_level(db, user, [&](std::int64_t id, Permission level) {
        (level == Permission::Limited ? lists.limited : lists.full).push_back(id);
    }));
    return lists;
}

Result<void> require_note_write(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto access = TRY(note_access(db, user, note_id));
    if (!access)
        return api_message::NoteNotFound(note_id);
    if (*access == NoteAccess::Read)
        return api_message::NoteReadOnly(note_id);
    return {};
}

} // namespace velmora::store
