/*
 * Lists, grants and revokes per-user access to dockets and to single notes. The two halves mirror
 * each other: every entry point first checks that the caller may manage the grants, and the
 * changes do so inside their own transaction, so check and write see the same state. A grant then
 * checks the grantee, upserts the row, writes the audit entry and reads the row back through the
 * same select the listing uses. An early return on any refusal or error leaves the transaction
 * uncommitted, which undoes the steps before it.
 */
#include "store/grant_writes.hpp"

#include "store/access.hpp"
#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "store/audit_log.hpp"

#include <fmt/format.h>

namespace velmora::store {

namespace {

// Shown in place of a docket name or note title that cannot be read.
constexpr std::string_view unreadable_name = "\xe2\x80\x94"; // an em dash

// The column order is what read_notebook_entry reads by index, so change both together. The text
// ends inside the WHERE clause, which lets callers append either an ORDER BY or a further AND
// condition.
constexpr std::string_view notebook_acl_select = "SELECT a.user_id, u.email, u.display_name, a.permission, a.granted_at "
                                                 "FROM notebook_acl a JOIN users u ON u.id = a.user_id WHERE a.notebook_id = ?1";
// Same shape as the docket select, with the granter as a sixth column for read_note_entry.
constexpr std::string_view note_acl_select = "SELECT a.user_id, u.email, u.display_name, a.permission, a.granted_at, a.granted_by_user_id "
                                             "FROM note_acl a JOIN users u ON u.id = a.user_id WHERE a.note_id = ?1";

Result<NotebookAclEntry> read_notebook_entry(Statement const& row)
{
    return NotebookAclEntry { TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2)), TRY(row.text(3)), TRY(row.text(4)) };
}

// The granter is read as optional, so a row whose granted_by_user_id is null still loads.
Result<NoteAclEntry> read_note_entry(Statement const& row)
{
    return NoteAclEntry { TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2)), TRY(row.text(3)), TRY(row.text(4)),
        TRY(row.optional_text(5)) };
}

// Runs one of the ACL selects and collects its rows. `user_id` must be given exactly when the SQL
// has a ?2: the listings pass nothing, the read-back after a grant passes the grantee. No rows
// gives an empty vector, not an error.
template<class Entry, class Key, class ReadEntry>
Result<std::vector<Entry>> read_entries(DbConnection& db, std::string const& sql, Key const& key, std::optional<std::string_view> user_id,
    ReadEntry read_entry)
{
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind(1, key));
    if (user_id)
        TRY(statement.bind(2, *user_id));
    std::vector<Entry> entries;
    while (TRY(statement.step()))
        entries.push_back(TRY(read_entry(statement)));
    return entries;
}

// A name for a notice never fails the grant.
template<class Key>
std::string name_or_dash(DbConnection& db, std::string_view sql, Key const& key)
{
    // No TRY in this function: an error would otherwise reach the caller and roll back a grant
    // that had already succeeded. A failed prepare, bind, step or read and a missing row all end
    // in the dash.
    auto statement = db.prepare(sql);
    if (!statement || !statement->bind(1, key))
        return std::string(unreadable_name);
    auto found = statement->step();
    if (!found || !*found)
        return std::string(unreadable_name);
    auto name = statement->text(0);
    return name ? std::move(*name) : std::string(unreadable_name);
}

// Expects a COUNT(*) query with two parameters. Such a query yields one row even when nothing
// matches, so the step's result needs no look beyond its error.
Result<bool> counts_any(DbConnection& db, std::string_view sql, auto const& first, std::string_view second)
{
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind(1, first));
    TRY(statement.bind(2, second));
    TRY(statement.step());
    return TRY(statement.integer(0)) > 0;
}

// A disabled user gets the same answer as an unknown id, so neither can be given a grant.
Result<void> require_active_user(DbConnection& db, std::string_view user_id)
{
    auto statement = TRY(db.prepare("SELECT COUNT(*) FROM users WHERE id = ?1 AND active = 1"));
    TRY(statement.bind(1, user_id));
    TRY(statement.step());
    if (TRY(statement.integer(0)) == 0)
        return api_message::GranteeNotFound(user_id);
    return {};
}

// Two different refusals: a caller with no permission on the docket is told it was not found,
// which does not reveal that it exists, while one who has some level but too low a one is told
// that managing grants is forbidden.
Result<void> require_notebook_manager(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    auto level = TRY(notebook_permission(db, user, notebook_id));
    if (!level)
        return api_message::NotebookNotFound(notebook_id);
    if (!policy::notebook_change_allowed(policy::NotebookChange::ManageGrants, *level))
        return api_message::NotebookGrantsForbidden();
    return {};
}

// The note's docket when the caller may manage its grants. The soft-delete
// flag is not looked at: a deleted note's sharing is managed like any other.
Result<std::int64_t> require_note_sharing_manager(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto statement = TRY(db.prepare("SELECT notebook_id, created_by_user_id FROM notes WHERE id = ?1"));
    TRY(statement.bind(1, note_id));
    if (!TRY(statement.step()))
        return api_message::NoteNotFound(note_id);
    auto notebook_id = TRY(statement.integer(0));
    // A null author is an empty optional, which never equals an id, so a note without an author
    // counts as written by nobody.
    bool caller_wrote = TRY(statement.optional_text(1)) == user.id;
    auto notebook = TRY(notebook_permission(db, user, notebook_id));
    auto access = TRY(note_access(db, user, note_id));
    // The policy weighs three things together: authorship, the caller's access to the note and
    // their permission on the docket. The docket id is returned because the audit entries of note
    // grants carry it.
    if (!policy::may_manage_note_grants(caller_wrote, access, notebook))
        return api_message::NoteGrantsForbidden();
    return notebook_id;
}

} // namespace

// Dockets accept two levels that notes do not: "admin" and "limited". The match is exact, so
// "Read" or an empty string is refused.
bool is_notebook_grant_level(std::string_view permission)
{
    return permission == "read" || permission == "write" || permission == "admin" || permission == "limited";
}

bool is_note_grant_level(std::string_view permission) { return permission == "read" || permission == "write"; }

// ---- docket grants ----

Result<std::vector<NotebookAclEntry>> load_notebook_acl(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    TRY(require_notebook_manager(db, user, notebook_id));
    // Built once on the first call and reused, since the text never varies.
    static std::string const sql = std::string(notebook_acl_select) + " ORDER BY u.display_name COLLATE NOCASE";
    return read_entries<NotebookAclEntry>(db, sql, notebook_id, std::nullopt, read_notebook_entry);
}

// Grants a level or changes an existing one. The level is stored as passed, so it has to be
// checked with is_notebook_grant_level beforehand.
Result<Granted<NotebookAclEntry>> upsert_notebook_acl(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    std::string_view grantee_id, std::string_view permission)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(require_notebook_manager(db, user, notebook_id));
    TRY(require_active_user(db, grantee_id));
    // The owner is refused a grant on their own docket, so ownership and an ACL row are not
    // combined through this path.
    if (TRY(counts_any(db, "SELECT COUNT(*) FROM notebooks WHERE id = ?1 AND owner_user_id = ?2", notebook_id, grantee_id)))
        return api_message::GranteeOwnsNotebook();
    // A repeated grant updates the one row per docket and user: granting "read" and later "write"
    // leaves a single "write" row with a fresh granted_at.
    TRY(db.execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (notebook_id, user_id) DO UPDATE SET permission = excluded.permission, granted_at = datetime('now')",
        notebook_id, grantee_id, permission));
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::notebook_acl_grant, .note_id = std::nullopt,
        .notebook_id = notebook_id, .details = fmt::format("user={} permission={}", grantee_id, permission) }));
    static std::string const sql = std::string(notebook_acl_select) + " AND a.user_id = ?2";
    // Read back rather than built from the arguments, because granted_at is set by the database
    // and the e-mail and display name come from the joined user row.
    auto entries = TRY(read_entries<NotebookAclEntry>(db, sql, notebook_id, grantee_id, read_notebook_entry));
    if (entries.empty())
        return db_error("granted row not found");
    auto name = name_or_dash(db, "SELECT name FROM notebooks WHERE id = ?1", notebook_id);
    TRY(transaction.commit());
    return Granted<NotebookAclEntry> { std::move(entries.front()), std::move(name) };
}

Result<void> delete_notebook_acl_row(DbConnection& db, AuthUser const& user, std::int64_t notebook_id, std::string_view grantee_id)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(require_notebook_manager(db, user, notebook_id));
    TRY(db.execute("DELETE FROM notebook_acl WHERE notebook_id = ?1 AND user_id = ?2", notebook_id, grantee_id));
    // Must directly follow the DELETE: the audit insert below would replace the change count. Zero
    // means the user held no grant, and returning here keeps a revoke that did nothing out of the
    // audit log.
    if (db.changes() == 0)
        return api_message::NoNotebookGrant(grantee_id, notebook_id);
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::notebook_acl_revoke, .note_id = std::nullopt,
        .notebook_id = notebook_id, .details = fmt::format("user={}", grantee_id) }));
    return transaction.commit();
}

// ---- note grants ----

Result<std::vector<NoteAclEntry>> load_note_acl(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    TRY(require_note_sharing_manager(db, user, note_id));
    static std::string const sql = std::string(note_acl_select) + " ORDER BY u.display_name COLLATE NOCASE";
    return read_entries<NoteAclEntry>(db, sql, note_id, std::nullopt, read_note_entry);
}

// Follows the docket grant step for step, with the note's author in the place of the owner as the
// one who cannot be a grantee.
Result<Granted<NoteAclEntry>> upsert_note_acl(DbConnection& db, AuthUser const& user, std::string_view note_id,
    std::string_view grantee_id, std::string_view permission)
{
    auto transaction = TRY(Transaction::begin(db));
    auto notebook_id = TRY(require_note_sharing_manager(db, user, note_id));
    TRY(require_active_user(db, grantee_id));
    // A note without an author refuses nobody here.
    if (TRY(counts_any(db, "SELECT COUNT(*) FROM notes WHERE id = ?1 AND created_by_user_id = ?2", note_id, grantee_id)))
        return api_message::GranteeWroteNote();
    // A repeated grant also takes over the granter, so the row names whoever set the current
    // level, not the first one to share the note.
    TRY(db.execute("INSERT INTO note_acl (note_id, user_id, permission, granted_by_user_id) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT (note_id, user_id) DO UPDATE SET permission = excluded.permission, "
                   "granted_by_user_id = excluded.granted_by_user_id, granted_at = datetime('now')",
        note_id, grantee_id, permission, user.id));
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::note_acl_grant, .note_id = std::string(note_id),
        .notebook_id = notebook_id, .details = fmt::format("user={} permission={}", grantee_id, permission) }));
    static std::string const sql = std::string(note_acl_select) + " AND a.user_id = ?2";
    auto entries = TRY(read_entries<NoteAclEntry>(db, sql, note_id, grantee_id, read_note_entry));
    if (entries.empty())
        return db_error("granted row not found");
    // COALESCE turns a null title into the dash within the query; name_or_dash covers the cases
    // where the query itself gives nothing.
    auto title = name_or_dash(db, "SELECT COALESCE(title, '\xe2\x80\x94') FROM notes WHERE id = ?1", note_id);
    TRY(transaction.commit());
    return Granted<NoteAclEntry> { std::move(entries.front()), std::move(title) };
}

Result<void> delete_note_acl_row(DbConnection& db, AuthUser const& user, std::string_view note_id, std::string_view grantee_id)
{
    auto transaction = TRY(Transaction::begin(db));
    auto notebook_id = TRY(require_note_sharing_manager(db, user, note_id));
    TRY(db.execute("DELETE FROM note_acl WHERE note_id = ?1 AND user_id = ?2", note_id, grantee_id));
    // As with dockets, the count is read before the audit insert changes it, and a missing grant
    // is reported instead of logged as a revoke.
    if (db.changes() == 0)
        return api_message::NoNoteGrant(grantee_id, note_id);
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::note_acl_revoke, .note_id = std::string(note_id),
        .notebook_id = notebook_id, .details = fmt::format("user={}", grantee_id) }));
    return transaction.commit();
}

} // namespace velmora::store
