#pragma once
// The access policy: one ordered table of docket rules and one of note
// rules, read both by the C++ checks (notebook_permission, note_access) and by
// the SQL conditions of the list routes, which are generated from the same
// tables. Every value in that SQL is a bound parameter: the caller's id and
// role are parameters policy::caller_id_param and policy::caller_role_param,
// bound by bind_caller().

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class Permission { Owner, Admin, Write, Read, Limited };
// "owner", "admin", "write", "read", "limited".
std::string_view permission_text(Permission permission);
// The levels a notebook_acl row may give; anything else counts as no grant.
std::optional<Permission> parse_grant(std::string_view text);
// Any level's text, "owner" included.
std::optional<Permission> parse_permission(std::string_view text);

enum class NoteAccess { Write, Read };

namespace policy {

// What decides one caller's level on one docket.
struct NotebookFacts {
    bool caller_owns = false;
    bool is_shared = false;           // is_shared = 1 exactly
    std::optional<Permission> grant;  // the caller's notebook_acl row
};

// The caller's level on a docket with these facts; nullopt for no access.
std::optional<Permission> notebook_permission(Role role, NotebookFacts const& facts);

// What decides one caller's access to one note of a docket.
struct NoteFacts {
    std::optional<Permission> notebook;   // notebook_permission of its notebook
    bool caller_wrote = false;
    bool is_master = false;               // the notebook's master note
    std::optional<NoteAccess> note_grant; // the caller's note_acl row
};

std::optional<NoteAccess> note_access(NoteFacts const& facts);

// Parameter numbers of the caller in generated SQL. Above any statement's
// own ?1, ?2, … (the widest binds twelve), so they never meet them; SQLite
// numbers `:name` parameters after those already seen, which could silently
// alias them. Not far above: a statement keeps a value slot for every
// number up to its highest, and each cached statement's slots are all
// cleared when it goes back (at 901 that was 50 KB swept per note read).
constexpr int caller_id_param = 61;
constexpr int caller_role_param = 62;

// Binds the caller's id and role text to a statement built from the SQL below.
Result<void> bind_caller(Statement& statement, AuthUser const& user);

// SQL: the caller's level on docket `nb` as its text ("owner", …) or NULL.
// The statement must join the caller's grant row as `g`:
//     FROM notebooks nb <caller_grant_join>
std::string const& notebook_permission_sql();
std::string_view caller_grant_join();

// The lists. In a limited docket every list shows the same notes (the
// caller's own, the granted and the master note); the access test table
// checks each list against note_access.
enum class NoteList {
    NotebookNotes, // GET /api/notebooks/:id/notes
    Visible,       // recent notes, search, an intake station's templates
};

// SQL condition over notes aliased `n` (parenthesised): the notes of `list`
// the caller may see. Needs bind_caller. For a role whose table row decides
// every docket alike (administrators) it is a constant and no docket is looked up.
std::string notes_condition(NoteList list, Role role);
// SQL condition over notes `n` for the docket-notes list of one docket at
// the caller's level `level` (which the route has already checked).
std::string notebook_notes_condition(Permission level);

// Whether a template's own content is open to `role` without any docket
// access, per route (the routes differ, and clients rely on each rule).
enum class TemplateRoute {
    Note,            // GET /api/notes/:id
    NoteAttachments, // GET /api/notes/:id/attachments
    DownloadById,    // GET /api/attachments/:id
    DownloadByHash,  // GET /api/attachments/by-hash/:hash
    TemplateList,    // GET /api/templates: every template server-wide
    NoteChange,      // the note a change of /api/notes answers with: access as for any note
};
bool template_open(TemplateRoute route, Role role);


// ---- changes ----

// Who may create a docket at all (before any docket is looked at).
bool may_create_notebook(Role role);

// What a change asks of the caller's level on a docket.
enum class NotebookChange {
    AddNote,        // POST /api/notes: limited callers add their own notes
    EnsureMaster,   // POST /api/notebooks/:id/ensure-patient-master
    EditNotebook,   // PATCH /api/notebooks/:id: owner, admin or write only
    DeleteNotebook, // DELETE /api/notebooks/:id: owner or admin only
    ManageGrants,   // the notebook's grants: owner or admin only
    MarkTemplate,   // a note's is_template, set or cleared: owner or admin only,
                    // since every doctor reads templates whatever their grants
};
bool notebook_change_allowed(NotebookChange change, Permission level);

// The administrator rule of the admin API: nothing for an administrator,
// Forbidden "admin role required for backup operations" for any other role,
// whatever the route. Admin routes ask it after their inputs are decoded (a
// malformed body is the HTTP layer's refusal, not a 403) and before any job,
// upload or row is touched.
Result<void> require_admin(AuthUser const& caller);

// ---- intake forms ----

// What a caller asks of the intake forms. No docket, grant or submitter is
// looked at: the role alone decides, so every non-station user reads every form.
enum class IntakeAction {
    Submit,        // POST /api/intake/submit: every signed-in user
    BrowsePending, // GET /api/intake/pending
    Read,          // GET /api/intake/:id
    Apply,         // POST /api/intake/:id/apply: makes a docket
};
bool intake_allowed(IntakeAction action, Role role);

// Who may list, grant and revoke a note's grants: the docket's owner or an
// admin, and the note's author only while the author can still write the
// note (an author demoted to read no longer hands out access).
bool may_manage_note_grants(bool caller_wrote, std::optional<NoteAccess> access, std::optional<Permission> notebook);

} // namespace policy

} // namespace velmora
