#pragma once
// Who may see and change which docket and note: the policy's tables applied
// to the rows of one docket or note. These run on a connection the caller
// already holds and never lock it themselves.

#include "auth/auth_user.hpp"
#include "auth/policy.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// The caller's level on docket `notebook_id`; nullopt for no access.
Result<std::optional<Permission>> notebook_permission(DbConnection& db, AuthUser const& user, std::int64_t notebook_id);
// The caller's level on one note; nullopt for none.
Result<std::optional<NoteAccess>> note_access(DbConnection& db, AuthUser const& user, std::string_view note_id);
// The same from one row: the columns note_access_columns() names, of the
// note row `table` joined by note_access_joins(), read from column `first`
// on. A statement that reads the note anyway reads its access with it.
std::string note_access_columns(std::string_view table);
std::string note_access_joins(std::string_view table);
Result<std::optional<NoteAccess>> note_access_in_row(Statement& row, int first, AuthUser const& user);
// Passes when the caller may change the note: NotFound for no access (or no
// note), Forbidden (read-only) for read access.
Result<void> require_note_write(DbConnection& db, AuthUser const& user, std::string_view note_id);
// Dockets the caller may see in lists, ascending.
Result<std::vector<std::int64_t>> visible_notebook_ids(DbConnection& db, AuthUser const& user);

struct AccessibleNotebooks {
    std::vector<std::int64_t> full;    // notes seen in full, ascending
    std::vector<std::int64_t> limited; // notes seen as a limited user, ascending
};
Result<AccessibleNotebooks> accessible_notebook_ids(DbConnection& db, AuthUser const& user);

} // namespace velmora::store
