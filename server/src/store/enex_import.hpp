#pragma once
// The rows of an ENEX import: its dockets with unique names, each imported
// note with its full-text row, tags and attachments in one transaction
// (together with its body file and blobs), the docket's master note link,
// and the closing audit entry. Each function is one database step on the
// writer the caller holds.

#include "blob/blob_upload.hpp"
#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <functional>
#include <map>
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
    bool refused = false; // its blob could not be put in place
};

struct ImportedNoteRow {
    std::string id;
    std::int64_t notebook_id = 0;
    std::string title; // trimmed, never empty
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

// One note read and prepared: its rows' values, its blobs and its body
// file written (not yet flushed).
// Which note of which keyed import a stored note is: recorded in the same
// transaction as its row, so a retry after a crash skips exactly the notes
// that were stored.
struct ImportMark {
    std::string import_key;
    std::int64_t ordinal = 0; // the note's place in the file
};

struct ImportedNote {
    ImportedNoteRow row;
    std::vector<ImportedAttachment> attachments;
    blob::NoteBodyFile body_file;
    std::optional<ImportMark> mark;
};

// The notes of one import group in one transaction: per note its row,
// full-text row, tags, blobs (put in place under the blob-store lock) and
// attachment rows. The caller has flushed the body files and blob files;
// the names of blobs placed here are flushed before the commit. A note that
// fails is refused alone: the transaction is rolled back and the group
// committed again without it. Per note, in order: the attachment rows
// written or its error. A refused or uncommitted note leaves no row, no
// body file and no blob it placed.
std::vector<Result<std::size_t>> insert_imported_group(DbConnection& db, std::vector<ImportedNote>& notes, BlobRefused const& refused);

// The wanted name, else "<name> (2)", "<name> (3)", … — the first no docket
// holds under NOCASE — owned by the actor, unshared, with its
// enex.import.start audit entry; one transaction. The new id.
// With `mark`, the docket is recorded as the keyed import's docket
// `mark->import_key` / `docket_key` in the same transaction.
struct ImportDocketMark {
    std::string_view import_key;
    std::string_view docket_key;
};
Result<std::int64_t> create_unique_notebook(DbConnection& db, std::string_view wanted_name, std::string_view actor_user_id,
    std::optional<ImportDocketMark> mark = std::nullopt);

// ---- keyed imports ----

// What an earlier run of the same import left: its stored result when it
// finished; its dockets that still exist (by docket key); the notes of the
// file it stored (by place in the file, with the note's id). A key not seen
// before leaves all three empty and writes nothing: the import is recorded
// with its first docket (create_unique_notebook's `mark`).
struct ImportResume {
    std::optional<std::string> result_json;
    std::map<std::string, std::int64_t> dockets;
    std::map<std::int64_t, std::string> notes;
};
Result<ImportResume> open_enex_import(DbConnection& db, std::string_view import_key);
// Forgets an import (its dockets and notes stay), so the same file imports
// anew: a finished one whose dockets were deleted since.
Result<void> forget_enex_import(DbConnection& db, std::string_view import_key);
// An import's end in one transaction (one flush of the log): its
// enex.import.complete audit entry and, for a keyed import, the result
// answered to every later retry.
struct FinishedImport {
    std::string_view import_key;
    std::string_view result_json;
};
Result<void> finish_enex_import(DbConnection& db, std::string_view actor_user_id, std::int64_t notebook_id, std::string details,
    std::optional<FinishedImport> keyed);
// The docket's master note, when it has one.
Result<std::optional<std::string>> load_master_note_id(DbConnection& db, std::int64_t notebook_id);
// At start-up: the dockets that imports interrupted by a crash made and
// left without a note are removed (one transaction); how many.
Result<std::size_t> remove_empty_interrupted_import_dockets(DbConnection& db);

// The docket's stored name; no such docket is a Db error.
Result<std::string> load_notebook_name(DbConnection& db, std::int64_t notebook_id);

// Makes an imported note the docket's master and records the patient key.
Result<void> set_docket_master(DbConnection& db, std::string_view note_id, std::string_view canonical_key, std::int64_t notebook_id);

} // namespace velmora::store
