#pragma once
// The one audit writer: every audited change calls it inside its own write
// transaction, after the statement that makes the change, so the row and the
// change commit or vanish together. It never takes the database lock.

#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::store {

struct AuditEntry {
    std::string_view actor_user_id;
    std::string_view action; // a literal of the audit action list
    std::optional<std::string> note_id;
    std::optional<std::int64_t> notebook_id;
    std::optional<std::string> details;
};

// One audit_log row; `ts` and `id` come from the table, `ip` stays null.
Result<void> write_audit(DbConnection& db, AuditEntry const& entry);

} // namespace velmora::store
