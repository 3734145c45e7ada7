#pragma once
// Docket creation and update, each one write transaction. Names stay unique
// under NOCASE (ASCII letters only) by a count inside the same transaction.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// Inside the caller's transaction: Conflict (naming the docket) when another
// docket has the name under NOCASE; else the row, with no audit entry. The new id.
Result<std::int64_t> insert_notebook_row(DbConnection& db, std::string_view owner_user_id, std::string_view trimmed_name,
    std::optional<std::string> const& canonical_key, bool is_shared);

// Conflict when another docket has the name under NOCASE; else the row with
// `canonical_key` exactly as given (NULL for none) and its audit entry. The
// new id.
Result<std::int64_t> insert_notebook(DbConnection& db, AuthUser const& owner, std::string_view trimmed_name,
    std::optional<std::string> const& canonical_key, bool is_shared);

// A nullable column's change: absent, or set to a value or NULL.
using NullableChange = std::optional<std::optional<std::string>>;

struct NotebookChange {
    std::optional<std::string> name; // as sent (trimmed here)
    std::optional<bool> is_shared;
    NullableChange master_note_id;
    NullableChange patient_canonical_key;
};

// Permission (NotFound; Forbidden below write), then the name (BadRequest,
// Conflict), then each given column and the audit entry.
Result<void> update_notebook_row(DbConnection& db, AuthUser const& user, std::int64_t notebook_id, NotebookChange const& change);

// The active users who may see the docket now (the access policy decides
// each), for the notice of its creation; empty for a docket that is gone.
Result<std::vector<std::string>> notebook_audience(DbConnection& db, std::int64_t notebook_id);

} // namespace velmora::store
