#include "auth/policy.hpp"

#include "core/api_messages.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace velmora {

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
    return "limited";
}

namespace {

constexpr std::array<Permission, 4> grant_levels { Permission::Admin, Permission::Write, Permission::Read, Permission::Limited };

} // namespace

std::optional<Permission> parse_grant(std::string_view text)
{
    for (auto level : grant_levels) {
        if (permission_text(level) == text)
            return level;
    }
    return std::nullopt;
}

std::optional<Permission> parse_permission(std::string_view text)
{
    if (text == permission_text(Permission::Owner))
        return Permission::Owner;
    return parse_grant(text);
}

namespace policy {

namespace {

// ---- the docket table ----
// Read top to bottom; the first rule whose condition holds gives the level.

enum class NotebookCondition { CallerIsAdmin, CallerOwns, CallerHasGrant, Shared, CallerIsNurse };
enum class NotebookOutcome { Admin, Owner, TheGrant, Read, Limited };

struct NotebookRule {
    NotebookCondition condition;
    NotebookOutcome outcome;
};

constexpr std::array<NotebookRule, 5> notebook_rules { {
    { NotebookCondition::CallerIsAdmin, NotebookOutcome::Admin },
    { NotebookCondition::CallerOwns, NotebookOutcome::Owner },
    // A grant decides before the shared flag: a limited grant keeps a shared
    // docket limited.
    { NotebookCondition::CallerHasGrant, NotebookOutcome::TheGrant },
    { NotebookCondition::Shared, NotebookOutcome::Read },
    { NotebookCondition::CallerIsNurse, NotebookOutcome::Limited },
} };

std::optional<Role> role_of(NotebookCondition condition)
{
    if (condition == NotebookCondition::CallerIsAdmin)
        return Role::Admin;
    if (condition == NotebookCondition::CallerIsNurse)
        return Role::Nurse;
    return std::nullopt;
}

bool holds(NotebookCondition condition, Role role, NotebookFacts const& facts)
{
    switch (condition) {
    case NotebookCondition::CallerIsAdmin:
    case NotebookCondition::CallerIsNurse:
        return role_of(condition) == role;
    case NotebookCondition::CallerOwns:
        return facts.caller_owns;
    case NotebookCondition::CallerHasGrant:
        return facts.grant.has_value();
    case NotebookCondition::Shared:
        return facts.is_shared;
    }
    return false;
}

Permission level_of(NotebookOutcome outcome, NotebookFacts const& facts)
{
    switch (outcome) {
    case NotebookOutcome::Admin:
        return Permission::Admin;
    case NotebookOutcome::Owner:
        return Permission::Owner;
    case NotebookOutcome::TheGrant:
        return *facts.grant;
    case NotebookOutcome::Read:
        return Permission::Read;
    case NotebookOutcome::Limited:
        return Permission::Limited;
    }
    return Permission::Limited;
}

std::string quoted(Permission level)
{
    return fmt::format("'{}'", permission_text(level));
}

std::string grant_level_list()
{
    std::string list;
    for (auto level : grant_levels) {
        if (!list.empty())
            list += ',';
        list += quoted(level);
    }
    return list;
}

std::string condition_sql(NotebookCondition condition)
{
    switch (condition) {
    case NotebookCondition::CallerIsAdmin:
    case NotebookCondition::CallerIsNurse:
        return fmt::format("?{} = '{}'", caller_role_param, role_text(*role_of(condition)));
    case NotebookCondition::CallerOwns:
        return fmt::format("nb.owner_user_id = ?{}", caller_id_param);
    case NotebookCondition::CallerHasGrant:
        return fmt::format("g.permission IN ({})", grant_level_list());
    case NotebookCondition::Shared:
        return "nb.is_shared = 1";
    }
    return "0";
}

std::string outcome_sql(NotebookOutcome outcome)
{
    switch (outcome) {
    case NotebookOutcome::Admin:
        return quoted(Permission::Admin);
    case NotebookOutcome::Owner:
        return quoted(Permission::Owner);
    case NotebookOutcome::TheGrant:
        return "g.permission";
    case NotebookOutcome::Read:
        return quoted(Permission::Read);
    case NotebookOutcome::Limited:
        return quoted(Permission::Limited);
    }
    return "NULL";
}

std::string build_notebook_permission_sql()
{
    std::string sql = "(CASE";
    for (auto const& rule : notebook_rules)
        sql += fmt::format(" WHEN {} THEN {}", condition_sql(rule.condition), outcome_sql(rule.outcome));
    return sql + " END)";
}

// The level every docket has for `role` when the table decides by role alone
// before any docket fact is read (administrators); otherwise nothing.
std::optional<Permission> level_for_every_notebook(Role role)
{
    for (auto const& rule : notebook_rules) {
        auto rule_role = role_of(rule.condition);
        if (!rule_role)
            return std::nullopt;
        if (*rule_role == role)
            return level_of(rule.outcome, {});
    }
    return std::nullopt;
}

bool is_full(Permission level)
{
    return level != Permission::Limited;
}

// ---- the note table ----
// A full docket level opens its notes; on a limited docket the caller's own
// notes and the master note are open for writing; otherwise a note grant
// decides. A reader stays a reader: a note grant never raises docket read access.

// In a limited docket, which notes the lists show besides the full levels':
// the caller's own, the granted and the master note, in every list alike. The
// master note is the patient summary a limited caller may open and write, so a
// docket's own list must not hide what the recent list and search show.
// The note_acl levels that open a note (as note_access reads them); a row of
// any other text opens nothing, in the lists as in the check.
constexpr std::string_view note_grant_levels = "'read','write'";

std::string limited_notes_sql()
{
    return fmt::format(
        "(n.created_by_user_id = ?{0} OR n.id IN (SELECT note_id FROM note_acl WHERE user_id = ?{0} AND permission IN ({1}))"
        " OR n.id = (SELECT master_note_id FROM notebooks WHERE id = n.notebook_id))",
        caller_id_param, note_grant_levels);
}

std::string notebook_levels_sql(bool full)
{
    std::string list;
    for (auto level : { Permission::Owner, Permission::Admin, Permission::Write, Permission::Read, Permission::Limited }) {
        if (is_full(level) != full)
            continue;
        if (!list.empty())
            list += ',';
        list += quoted(level);
    }
    return list;
}

// ---- the template table ----

struct TemplateRule {
    TemplateRoute route;
    std::array<bool, 4> open; // by Role: admin, doctor, nurse, intake
};

constexpr std::array<TemplateRule, 6> template_rules { {
    { TemplateRoute::Note, { true, true, true, false } },
    // Narrower than the note itself: a doctor needs a grant even for a template's files.
    { TemplateRoute::NoteAttachments, { true, false, true, false } },
    { TemplateRoute::DownloadById, { true, false, true, false } },
    { TemplateRoute::DownloadByHash, { true, true, true, false } },
    { TemplateRoute::TemplateList, { true, true, true, false } },
    { TemplateRoute::NoteChange, { false, false, false, false } },
} };

} // namespace

std::optional<Permission> notebook_permission(Role role, NotebookFacts const& facts)
{
    for (auto const& rule : notebook_rules) {
        if (holds(rule.condition, role, facts))
            return level_of(rule.outcome, facts);
    }
    return std::nullopt;
}

std::optional<NoteAccess> note_access(NoteFacts const& facts)
{
    if (facts.notebook == Permission::Owner || facts.notebook == Permission::Admin || facts.notebook == Permission::Write)
        return NoteAccess::Write;
    if (facts.notebook == Permission::Read)
        return NoteAccess::Read;
    if (facts.notebook == Permission::Limited && (facts.caller_wrote || facts.is_master))
        return NoteAccess::Write;
    return facts.note_grant;
}

Result<void> bind_caller(Statement& statement, AuthUser const& user)
{
    // A statement numbers its parameters up to the highest it names; one
    // that needs only the caller's id has no slot for the role.
    int const slots = sqlite3_bind_parameter_count(statement.raw());
    if (slots >= caller_id_param)
        TRY(statement.bind(caller_id_param, user.id));
    if (slots >= caller_role_param)
        TRY(statement.bind(caller_role_param, role_text(user.role)));
    return {};
}

std::string const& notebook_permission_sql()
{
    static std::string const sql = build_notebook_permission_sql();
    return sql;
}

std::string_view caller_grant_join()
{
    static std::string const join = fmt::format("LEFT JOIN notebook_acl g ON g.notebook_id = nb.id AND g.user_id = ?{}", caller_id_param);
    return join;
}

std::string notes_condition(NoteList, Role role)
{
    if (auto every = level_for_every_notebook(role); every && is_full(*every))
        return "(1)";
    auto notebooks_at = [&](bool full) {
        return fmt::format("SELECT nb.id FROM notebooks nb {} WHERE {} IN ({})", caller_grant_join(), notebook_permission_sql(), notebook_levels_sql(full));
    };
    return fmt::format("(n.notebook_id IN ({}) OR (n.notebook_id IN ({}) AND {}))", notebooks_at(true), notebooks_at(false), limited_notes_sql());
}

std::string notebook_notes_condition(Permission level)
{
    if (is_full(level))
        return "(1)";
    return limited_notes_sql();
}

bool template_open(TemplateRoute route, Role role)
{
    for (auto const& rule : template_rules) {
        if (rule.route == route)
            return rule.open[static_cast<std::size_t>(role)];
    }
    return false;
}


bool may_create_notebook(Role role)
{
    return role == Role::Admin || role == Role::Doctor;
}

bool intake_allowed(IntakeAction action, Role role)
{
    switch (action) {
    case IntakeAction::Submit:
        return true;
    case IntakeAction::BrowsePending:
    case IntakeAction::Read:
        // Stations fill in forms for others; what was submitted is not theirs to see.
        return role != Role::Intake;
    case IntakeAction::Apply:
        return role == Role::Admin || role == Role::Doctor;
    }
    return false;
}

bool notebook_change_allowed(NotebookChange change, Permission level)
{
    switch (level) {
    case Permission::Owner:
    case Permission::Admin:
        return true;
    case Permission::Write:
        return change != NotebookChange::DeleteNotebook && change != NotebookChange::ManageGrants;
    case Permission::Limited:
        return change == NotebookChange::AddNote || change == NotebookChange::EnsureMaster;
    case Permission::Read:
        return false;
    }
    return false;
}

Result<void> require_admin(AuthUser const& caller)
{
    if (caller.role != Role::Admin)
        return api_message::AdminRoleRequired();
    return {};
}

bool may_manage_note_grants(bool caller_wrote, std::optional<NoteAccess> access, std::optional<Permission> notebook)
{
    if (notebook == Permission::Owner || notebook == Permission::Admin)
        return true;
    return caller_wrote && access == NoteAccess::Write;
}

} // namespace policy

} // namespace velmora
