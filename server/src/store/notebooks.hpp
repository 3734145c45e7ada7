#pragma once
// The docket reads: the dockets a caller may list, one docket, and one
// docket's notes page by page. Each runs on a connection the caller holds
// (a read step); nothing here writes.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "store/paging.hpp"
#include "store/records.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::store {

// Every docket the caller may list, by name (NOCASE), each with the caller's
// permission, in one statement.
Result<std::vector<Notebook>> load_visible_notebooks(DbConnection& db, AuthUser const& user);

// One docket with the caller's permission, on an already locked connection;
// NotFound "notebook {id}" when it is missing or closed to the caller.
Result<Notebook> notebook_summary(DbConnection& db, AuthUser const& user, std::int64_t notebook_id);

// One page of a docket's notes, newest change first; a limited caller sees
// only the notes they wrote or hold a note grant on; with a tag, only the
// notes carrying it. NotFound as above.
Result<NotePage> load_notebook_notes_page(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    PageBounds page, bool include_deleted, std::optional<std::int64_t> tag = std::nullopt);

} // namespace velmora::store
