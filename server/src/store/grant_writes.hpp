#pragma once
// Docket and note grants: list, grant and revoke, each one database step
// (the grant and revoke one write transaction with their audit entries). A
// grant replaces an earlier one by an upsert, so a failure never drops the
// grant that was there. Who may manage them is the policy's rule.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

struct NotebookAclEntry {
    std::string user_id;
    std::string user_email;
    std::string user_display_name;
    std::string permission;
    std::string granted_at; // SQLite's "YYYY-MM-DD HH:MM:SS"

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("user_id", user_id);
        field("user_email", user_email);
        field("user_display_name", user_display_name);
        field("permission", permission);
        field("granted_at", granted_at);
    }
};

struct NoteAclEntry {
    std::string user_id;
    std::string user_email;
    std::string user_display_name;
    std::string permission;
    std::string granted_at;
    std::optional<std::string> granted_by_user_id;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("user_id", user_id);
        field("user_email", user_email);
        field("user_display_name", user_display_name);
        field("permission", permission);
        field("granted_at", granted_at);
        field("granted_by_user_id", granted_by_user_id);
    }
};

// What a grant hands to its share notice.
template<class Entry>
struct Granted {
    Entry entry;
    std::string target_name; // the docket's name or note's title; "—" when unreadable
};

// The levels each kind of grant accepts, exactly as written.
bool is_notebook_grant_level(std::string_view permission);
bool is_note_grant_level(std::string_view permission);

// Sorted by display name without regard to case; deactivated users included.
Result<std::vector<NotebookAclEntry>> load_notebook_acl(DbConnection& db, AuthUser const& user, std::int64_t notebook_id);
Result<Granted<NotebookAclEntry>> upsert_notebook_acl(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    std::string_view grantee_id, std::string_view permission);
Result<void> delete_notebook_acl_row(DbConnection& db, AuthUser const& user, std::int64_t notebook_id, std::string_view grantee_id);

Result<std::vector<NoteAclEntry>> load_note_acl(DbConnection& db, AuthUser const& user, std::string_view note_id);
Result<Granted<NoteAclEntry>> upsert_note_acl(DbConnection& db, AuthUser const& user, std::string_view note_id,
    std::string_view grantee_id, std::string_view permission);
Result<void> delete_note_acl_row(DbConnection& db, AuthUser const& user, std::string_view note_id, std::string_view grantee_id);

} // namespace velmora::store
