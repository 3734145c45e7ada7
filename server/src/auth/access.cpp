/*
 * Decides what a signed-in user may do with a notebook or a note, and which notebooks go into that
 * user's lists. Single checks start at notebook_permission, which weighs role, ownership, the
 * grant row and the shared flag in that order; note_access builds on its answer and turns to the
 * note's own grant only when the notebook does not settle the matter. The list functions state the
 * same rules again in SQL, so a change to the order or meaning of grants has to be made in both
 * places.
 */
#include "auth/access.hpp"

namespace velmora {

namespace {

// Has no "owner" case: ownership comes only from the notebook's owner_user_id, so a grant row can
// never confer it. Unknown text gives nothing, and the caller goes on as if there were no grant.
std::optional<Permission> parse_grant(std::string_view text)
{
    if (text == "admin")
        return Permission::Admin;
    if (text == "write")
        return Permission::Write;
    if (text == "read")
        return Permission::Read;
    if (text == "limited")
        return Permission::Limited;
    return std::nullopt;
}

// Column 0 of every row, in the order the statement gives them.
template<class... Args>
Result<std::vector<std::int64_t>> query_ids(DbConnection& db, std::string_view sql, Args const&... args)
{
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind_all(args...));
    std::vector<std::int64_t> ids;
    while (TRY(statement.step()))
        ids.push_back(TRY(statement.integer(0)));
    return ids;
}

// The master-note test of a limited user. A failure of the query only means
// "not the master note", never an error of the whole check.
bool is_master_note(DbConnection& db, std::int64_t notebook_id, std::string_view note_id)
{
    auto statement = db.prepare("SELECT 1 FROM notebooks WHERE id = ?1 AND master_note_id = ?2");
    if (!statement || !statement->bind_all(notebook_id, note_id))
        return false;
    auto row = statement->step();
    return row && *row;
}

// Empty means no row for this user or a permission other than "write" and "read"; neither counts
// as an error.
Result<std::optional<NoteAccess>> note_grant(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto statement = TRY(db.prepare("SELECT permission FROM note_acl WHERE note_id = ?1 AND user_id = ?2"));
    TRY(statement.bind_all(note_id, user.id));
    if (!TRY(statement.step()))
        return std::optional<NoteAccess>();
    auto permission = TRY(statement.text(0));
    if (permission == "write")
        return std::optional<NoteAccess>(NoteAccess::Write);
    if (permission == "read")
        return std::optional<NoteAccess>(NoteAccess::Read);
    return std::optional<NoteAccess>();
}

// Which dockets a non-administrator sees in full. A "limited" grant keeps a
// docket out even when it is shared (the grant decides before the shared
// flag, as in notebook_permission), so note lists never show more than the
// single-note rules let the user open.
constexpr std::string_view full_access_condition
    = "owner_user_id = ?1"
      " OR id IN (SELECT notebook_id FROM notebook_acl WHERE user_id = ?1 AND permission != 'limited')"
      " OR (is_shared = 1 AND id NOT IN (SELECT notebook_id FROM notebook_acl WHERE user_id = ?1 AND permission = 'limited'))";

} // namespace

std::string_view permission_text(Permission permission)
{
    switch (permission) {
    case Permission::Owner:
        return "owner";
    case Permission::Admin:
        return "admin";
    case Permission::Write:
        return "write";
    case Permission::Read:
        return "read";
    case Permission::Limited:
        return "limited";
    }
    // Reached only by a value outside the cases above, which then reads as the weakest level.
    return "limited";
}

// Empty means either no such notebook or no access to it; callers cannot tell the two apart.
Result<std::optional<Permission>> notebook_permission(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    auto notebook = TRY(db.prepare("SELECT owner_user_id, is_shared FROM notebooks WHERE id = ?1"));
    TRY(notebook.bind(1, notebook_id));
    if (!TRY(notebook.step()))
        return std::optional<Permission>();
    // Comes after the existence check, so even an administrator gets an empty result for a missing
    // notebook, and before the owner test, so an administrator's own notebook yields Admin, not
    // Owner.
    if (user.role == Role::Admin)
        return std::optional<Permission>(Permission::Admin);
    auto owner = TRY(notebook.optional_text(0));
    if (owner && *owner == user.id)
        return std::optional<Permission>(Permission::Owner);
    auto is_shared = TRY(notebook.integer(1)) == 1;

    auto grant = TRY(db.prepare("SELECT permission FROM notebook_acl WHERE notebook_id = ?1 AND user_id = ?2"));
    TRY(grant.bind_all(notebook_id, user.id));
    if (TRY(grant.step())) {
        // A recognised grant ends the search even when it is weaker than what follows: "limited"
        // on a shared notebook gives Limited, not Read.
        if (auto level = parse_grant(TRY(grant.text(0))))
            return std::optional<Permission>(*level);
    }

    if (is_shared)
        return std::optional<Permission>(Permission::Read);
    if (user.role == Role::Nurse)
        return std::optional<Permission>(Permission::Limited);
    return std::optional<Permission>();
}

Result<std::optional<NoteAccess>> note_access(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto note = TRY(db.prepare("SELECT notebook_id, created_by_user_id FROM notes WHERE id = ?1"));
    TRY(note.bind(1, note_id));
    if (!TRY(note.step()))
        return std::optional<NoteAccess>();
    auto notebook_id = TRY(note.integer(0));
    auto author = TRY(note.optional_text(1));

    auto permission = TRY(notebook_permission(db, user, notebook_id));
    // An empty permission equals none of these levels, so a user without notebook access drops
    // through to the note's own grant.
    if (permission == Permission::Owner || permission == Permission::Admin || permission == Permission::Write)
        return std::optional<NoteAccess>(NoteAccess::Write);
    // A reader stays a reader: a note grant never raises docket read access.
    if (permission == Permission::Read)
        return std::optional<NoteAccess>(NoteAccess::Read);
    // Limited users may write their own notes and the master note. For other notes the grant below
    // decides, so a "read" row opens just that note.
    if (permission == Permission::Limited) {
        if (author && *author == user.id)
            return std::optional<NoteAccess>(NoteAccess::Write);
        if (is_master_note(db, notebook_id, note_id))
            return std::optional<NoteAccess>(NoteAccess::Write);
    }
    return note_grant(db, user, note_id);
}

Result<std::vector<std::int64_t>> visible_notebook_ids(DbConnection& db, AuthUser const& user)
{
    // A nurse has at least Limited on every notebook, hence the unfiltered list. Other users also
    // get notebooks where their grant is only "limited".
    if (user.role == Role::Admin || user.role == Role::Nurse)
        return query_ids(db, "SELECT id FROM notebooks ORDER BY id");
    return query_ids(db,
        "SELECT id FROM notebooks WHERE owner_user_id = ?1 OR is_shared = 1"
        " OR id IN (SELECT notebook_id FROM notebook_acl WHERE user_id = ?1) ORDER BY id",
        user.id);
}

Result<AccessibleNotebooks> accessible_notebook_ids(DbConnection& db, AuthUser const& user)
{
    AccessibleNotebooks lists;
    if (user.role == Role::Admin) {
        lists.full = TRY(query_ids(db, "SELECT id FROM notebooks ORDER BY id"));
        return lists;
    }
    // The one bound user id fills every ?1 in the condition.
    lists.full = TRY(query_ids(db, "SELECT id FROM notebooks WHERE " + std::string(full_access_condition) + " ORDER BY id", user.id));
    if (user.role == Role::Nurse) {
        // Every docket not seen in full; the statements share one rule, so the
        // lists never overlap.
        lists.limited = TRY(query_ids(db,
            "SELECT id FROM notebooks WHERE id NOT IN (SELECT id FROM notebooks WHERE " + std::string(full_access_condition) + ") ORDER BY id",
            user.id));
        return lists;
    }
    // Owned notebooks are left out because ownership outranks a grant: if the user owns notebook 7
    // and also has a "limited" row for it, 7 appears in full only. A shared notebook with such a
    // row appears here only.
    lists.limited = TRY(query_ids(db,
        "SELECT notebook_id FROM notebook_acl WHERE user_id = ?1 AND permission = 'limited'"
        " AND notebook_id NOT IN (SELECT id FROM notebooks WHERE owner_user_id = ?1) ORDER BY notebook_id",
        user.id));
    return lists;
}

} // namespace velmora
