#pragma once
// Attachment rows and the blob reference rule: uploads, attachment deletion
// and docket deletion. Each change is one write transaction; every check,
// rename and unlink of a blob runs under blob::media_lock() inside the same
// database write step as the rows it depends on.

#include "auth/auth_user.hpp"
#include "blob/blob_upload.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// The caller may write this live note: its docket id. NotFound for a
// missing, soft-deleted or invisible note; Forbidden for read access.
Result<std::int64_t> check_note_writable(DbConnection& db, AuthUser const& user, std::string_view note_id);

struct NewAttachment {
    std::string note_id;
    std::optional<std::string> filename;
    std::string mime_type;
};

// Checks the note again, puts the finished upload in place (or finds its
// blob present), inserts the row and its audit entry, and commits. The new id.
Result<std::int64_t> insert_attachment(DbConnection& db, AuthUser const& user, NewAttachment const& attachment,
    blob::BlobUpload& upload);

// "filename=Some(\"…\") size=N" with the name escaped as a debug string, or
// "filename=None size=N".
std::string upload_audit_details(std::optional<std::string> const& filename, std::uint64_t size);

// The attachments rows that name this blob.
Result<std::int64_t> count_blob_refs(DbConnection& db, std::string_view rel_path);

// Deletes one attachment row with its audit entry, then removes its blob
// when no row names it any more. NotFound "attachment {id}" for a missing
// row; the note's own NotFound/Forbidden for too little access.
Result<void> delete_attachment_row(DbConnection& db, AuthUser const& user, std::int64_t attachment_id,
    std::filesystem::path const& media_folder);

struct DeletedNotebook {
    std::vector<std::string> body_paths; // for the caller to remove, outside the lock
    std::optional<ApiError> sweep_error; // the first reference count that failed
};

// Deletes a docket with all its notes (soft-deleted ones too), their
// full-text rows and, by the schema's cascades, everything hanging off them,
// with its audit entry, in one transaction; then removes every blob that no
// row names any more. Owners and admins only.
Result<DeletedNotebook> delete_notebook_rows(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    std::filesystem::path const& media_folder);

} // namespace velmora::store
