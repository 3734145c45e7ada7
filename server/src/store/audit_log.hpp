#pragma once
// The audit log: the one writer every audited action calls, and the
// administrators' query over it. Rows are never changed or deleted here.

#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Every audited action's stored name (audit_log.action), one table: the
// admin API filters by these texts, so each is written once, here.
namespace audit_action {

inline constexpr char const* login = "login";
inline constexpr char const* password_change = "password.change";
inline constexpr char const* bootstrap_admin = "bootstrap_admin";
inline constexpr char const* user_create = "user.create";
inline constexpr char const* user_update = "user.update";
inline constexpr char const* user_deactivate = "user.deactivate";
inline constexpr char const* notebook_create = "notebook.create";
inline constexpr char const* notebook_update = "notebook.update";
inline constexpr char const* notebook_delete = "notebook.delete";
inline constexpr char const* notebook_master_generated = "notebook.master.generated";
inline constexpr char const* notebook_acl_grant = "notebook.acl.grant";
inline constexpr char const* notebook_acl_revoke = "notebook.acl.revoke";
inline constexpr char const* note_create = "note.create";
inline constexpr char const* note_update = "note.update";
inline constexpr char const* note_delete = "note.delete";
inline constexpr char const* note_restore = "note.restore";
inline constexpr char const* note_acl_grant = "note.acl.grant";
inline constexpr char const* note_acl_revoke = "note.acl.revoke";
inline constexpr char const* attachment_upload = "attachment.upload";
inline constexpr char const* attachment_delete = "attachment.delete";
inline constexpr char const* intake_submit = "intake.submit";
inline constexpr char const* intake_apply = "intake.apply";
inline constexpr char const* enex_import_start = "enex.import.start";
inline constexpr char const* enex_import_complete = "enex.import.complete";
inline constexpr char const* backup_create = "backup.create";

} // namespace audit_action

// One audited action. Absent members are stored as NULL; `ts` is always the
// column default (UTC, to the second).
struct AuditEvent {
    std::optional<std::string> actor_user_id;
    std::string action; // one of audit_action
    std::optional<std::string> note_id;
    std::optional<std::int64_t> notebook_id;
    std::optional<std::string> details;
    std::optional<std::string> ip;
};

// Inserts the row on the caller's connection, inside the caller's
// transaction when one is open, so a change and its row commit together.
Result<void> write_audit(DbConnection& db, AuditEvent const& event);

// One row as the admin API shows it, with the actor's present display name.
struct AuditEntry {
    std::int64_t id = 0;
    std::string ts;
    std::optional<std::string> actor_user_id;
    std::optional<std::string> actor_display_name; // null without an actor or its user row
    std::string action;
    std::optional<std::string> note_id;
    std::optional<std::int64_t> notebook_id;
    std::optional<std::string> details;
    std::optional<std::string> ip;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("ts", ts);
        field("actor_user_id", actor_user_id);
        field("actor_display_name", actor_display_name);
        field("action", action);
        field("note_id", note_id);
        field("notebook_id", notebook_id);
        field("details", details);
        field("ip", ip);
    }
};

// A page of entries and how many rows match the filter in all.
struct AuditPage {
    std::vector<AuditEntry> entries;
    std::int64_t total = 0;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("entries", entries);
        field("total", total);
    }
};

// Exact matches; an empty text is a filter too (and matches no row).
struct AuditFilter {
    std::optional<std::string> action;
    std::optional<std::string> actor_user_id;
};

// Rows per page when the caller names none, and the most a page may hold.
constexpr std::int64_t audit_default_limit = 100;
constexpr std::int64_t audit_max_limit = 1000;

struct AuditPaging {
    std::int64_t limit = audit_default_limit;
    std::int64_t offset = 0;
};

// The paging a request asked for, settled: a limit is clamped to
// 1..audit_max_limit (absent: audit_default_limit); an offset below 1 is 0.
AuditPaging settle_audit_paging(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);

// The page newest first (by `ts`, then by id, so rows of one second page
// stably) and the count of every match. Run both in one read transaction so
// `total` and `entries` describe one moment.
Result<AuditPage> query_audit_log(DbConnection& db, AuditFilter const& filter, AuditPaging paging);

} // namespace velmora
