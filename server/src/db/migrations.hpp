#pragma once
// Schema versions of server.db. The current version is current_schema_version.

#include "core/result.hpp"
#include "db/database.hpp"

namespace velmora {

constexpr int current_schema_version = 10;

// Brings the schema up to current_schema_version. Each migration and the
// record of its number run in one transaction, so a failure leaves the file
// as it was before that migration.
Result<void> apply_migrations(DbConnection& connection);

// The largest recorded version; 0 when schema_version does not exist yet.
Result<int> read_schema_version(DbConnection& connection);

} // namespace velmora
