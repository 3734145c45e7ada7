#pragma once
// The SQL of backup and restore: the snapshot with its counts, the cleaning
// of the snapshot, the emptiness rule for a restore, the checks a restored
// database must pass before it may replace the live one.

#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct SnapshotCounts {
    std::int64_t users = 0;
    std::int64_t notebooks = 0;
    std::int64_t notes = 0;
    std::int64_t attachments = 0;
};

// VACUUM INTO `snapshot` (the path bound as a parameter, never spliced into
// the statement), then the four row counts, on the caller's locked writer:
// one lock hold, so the counts describe exactly the snapshot.
Result<SnapshotCounts> snapshot_database(DbConnection& writer, std::filesystem::path const& snapshot);

// A note body as its row names it, to check before it is archived.
struct SnapshotBody {
    std::string note_id;
    std::string body_path;
    blob::BodyCheck check;
};

// The files a snapshot's rows name, read on the same locked writer: every
// note's body path and every attachment's blob path, each once; each note's
// body with what its row recorded, and each blob's recorded size.
struct SnapshotFiles {
    std::vector<std::string> note_bodies;
    std::vector<std::string> blobs;
    std::vector<SnapshotBody> bodies;
    std::map<std::string, std::int64_t> blob_sizes;
};
Result<SnapshotFiles> snapshot_files(DbConnection& writer);

// Removes every session from a snapshot file, overwriting the freed pages,
// so a backup never carries sign-in tokens.
Result<void> remove_snapshot_sessions(std::filesystem::path const& snapshot);

// A restore may replace the data of a server whose only user is the calling
// administrator (a fresh server right after its first sign-in) or that has
// no users at all.
Result<bool> server_is_empty_for(DbConnection& connection, std::string_view caller_id);

// The checks a restored database passes before it replaces the live one:
// SQLite's integrity check, a schema version this server can open (3 up to
// its own; older versions are migrated when it is opened), note body paths
// that are bare file names, attachment hashes in lower-case hex.
Result<void> check_restored_database(std::filesystem::path const& database);

} // namespace velmora
