/*
 * Appends one audit_log row from an entry's fields, each passed as a bound parameter in column
 * order.
 */
#include "store/audit.hpp"

namespace velmora::store {

Result<void> write_audit(DbConnection& db, AuditEntry const& entry)
{
    return db.execute("INSERT INTO audit_log (actor_user_id, action, note_id, notebook_id, details) VALUES (?1, ?2, ?3, ?4, ?5)",
        entry.actor_user_id, entry.action, entry.note_id, entry.notebook_id, entry.details);
}

} // namespace velmora::store
