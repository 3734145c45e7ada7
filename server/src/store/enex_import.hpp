#pragma once
// The rows of an ENEX import: its dockets with unique names, each imported
// note with its full-text row, tags and attachments in one transaction
// (together with its body file and blobs), the docket's master note link,
// and the closing audit entry. Each function is one database step on the
// writer the caller holds.

#include "blob/blob_upload.hpp"
#include "blob/pending_file.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// One attachment of an imported note: its blob, written and hashed, waiting
// for its row.
struct ImportedAttachment {
    blob::BlobUpload upload;
    std::string mime_type;
    std::optional<std::string> filename;
    std::size_t resource_index = 0; // in the note, for log lines
};

struct ImportedNoteRow {
    std::string id;
    std::int64_t notebook_id = 0;
    std::string title; // trimmed, never empty
    std::string body_path;
    std::string created_at;
    std::string updated_at;
    std::string user_id;
    bool is_template = false;
    std::optional<std::string> evernote_guid;
    std::string body;
    std::vector<std::string> tags; // as read
};

// Called for an attachment whose blob could not be put in place; the note
// is stored without it.
using BlobRefused = std::function<void(ImportedAttachment const&, std::string problem)>;

// In one transaction: the note row, its full-text row, its tags, the blobs
// put in place under the blob-store lock with their attachment rows, then
// the body file, then the commit. A failure leaves no row, no body file and
// no blob this step placed. The number of attachment rows written.
Result<std::size_t> insert_imported_note(DbConnection& db, ImportedNoteRow const& row, std::vector<ImportedAttachment>& attachments,
    blob::PendingFile& body_file, BlobRefused const& refused);

// The wanted name, else "<name> (2)", "<name> (3)", … — the first no docket
// holds under NOCASE — owned by the actor, unshared, with its
// enex.import.start audit entry; one transaction. The new id.
Result<std::int64_t> create_unique_notebook(DbConnection& db, std::string_view wanted_name, std::string_view actor_user_id);

// The docket's stored name; no such docket is a Db error.
Result<std::string> load_notebook_name(DbConnection& db, std::int64_t notebook_id);

// Makes an imported note the docket's master and records the patient key.
Result<void> set_docket_master(DbConnection& db, std::string_view note_id, std::string_view canonical_key, std::int64_t notebook_id);

// The enex.import.complete audit entry.
Result<void> audit_import_complete(DbConnection& db, std::string_view actor_user_id, std::int64_t notebook_id, std::string details);

} // namespace velmora::store
