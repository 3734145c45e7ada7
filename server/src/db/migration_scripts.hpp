#pragma once
// The schema text of each numbered migration. Internal to the db module; the
// tests use it to build a file as an older server left it.

#include "core/result.hpp"
#include "db/database.hpp"

#include <span>

namespace velmora {

struct MigrationScript {
    int version;
    // Statements run as one batch, in their written order.
    char const* sql;
};

// Migrations 1, 2, 3, in ascending order.
std::span<MigrationScript const> migration_scripts();

// Applies every migration above the recorded version up to and including
// `target_version`, each in its own transaction with the record of its number.
// Stops at the first failure, leaving the file at the last completed version.
Result<void> apply_migrations_up_to(DbConnection& connection, int target_version);

} // namespace velmora
