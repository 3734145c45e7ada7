#pragma once
// The attachment reads: a note's attachment list and the rows behind the
// downloads by id and by content hash, each judged by the access policy on
// the connection the caller holds. Nothing here writes or opens a file.

#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "store/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// The note's attachments by ascending id. A template's list is open to admin
// and nurse; every other case needs note_access. NotFound "note {id}".
Result<std::vector<Attachment>> load_note_attachments(DbConnection& db, AuthUser const& user, std::string_view note_id);

// What a lookup hands to the file read once the lock is released.
struct DownloadTarget {
    std::string rel_path;
    std::string mime_type;
    std::optional<std::string> filename;
    std::string hash;            // as the row stores it
    std::int64_t size_bytes = 0; // as the row stores it
};

// Attachment `attachment_id` when the caller may read it: a template's
// attachment is open to admin and nurse, all else needs note_access.
// NotFound "attachment {id}" when missing or closed.
Result<DownloadTarget> find_attachment(DbConnection& db, AuthUser const& user, std::int64_t attachment_id);

// The first row with `hash` (database order) that the caller may read: a
// template's row wins for every role but intake, others by note_access.
// NotFound "attachment hash {hash}" when none.
Result<DownloadTarget> find_attachment_by_hash(DbConnection& db, AuthUser const& user, std::string_view hash);

// The stored path of every attachment row (for the start-up sweep).
Result<std::vector<std::string>> load_blob_paths(DbConnection& db);

} // namespace velmora::store
