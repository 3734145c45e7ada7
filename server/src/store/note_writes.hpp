#pragma once
// Note changes: creation, update, soft deletion and restore, each one write
// transaction (BEGIN IMMEDIATE … COMMIT) on the writer connection, so a
// failing statement leaves nothing behind. Access questions go to the policy
// (note_access, notebook_permission) inside the same transaction. A new body
// comes in as a body version already on disk; the row is pointed at it and
// the version it replaces is retired after the commit (blob/note_body.hpp).

#include "auth/auth_user.hpp"
#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "store/records.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// The values a new note is written with.
struct NewNote {
    std::string id;
    std::int64_t notebook_id = 0;
    std::string title; // trimmed, not empty
    std::string timestamp; // created_at and updated_at
    std::string body;
    std::vector<std::string> tags; // as sent
    bool is_template = false;
    // The client's key for this create: a second create with the same key
    // (a retry after an answer that never came, or a 503) makes nothing.
    std::optional<std::string> create_key;
};

// What insert_note did: the new note, or the id of the one an earlier
// create with the same key made.
struct InsertedNote {
    std::optional<Note> created;
    std::string earlier_id;
};

// The permission test of a creation alone (no writes): NotFound for no
// access or no docket, Forbidden for read.
Result<void> check_note_create(DbConnection& db, AuthUser const& user, std::int64_t notebook_id);
// Checks again, writes the row, its full-text row, tags and audit entry,
// names `body_file` and commits; the Note record built from these values,
// its body left empty (the caller holds it in `note`).
Result<InsertedNote> insert_note(DbConnection& db, AuthUser const& user, NewNote const& note, blob::NoteBodyFile& body_file);

// The fields of an update; nullopt leaves the field as it is.
struct NoteChange {
    std::optional<std::string> title; // as sent (trimmed here)
    std::optional<std::string> body;
    std::optional<std::vector<std::string>> tags;
    std::optional<bool> is_template;
    std::optional<bool> is_shared;
    // The note's updated_at when the sender's edits began. Given, the change
    // is refused unless it is still the note's version: a client that was
    // away (an outage, a page closed) never writes over a colleague's later
    // save without being told. Absent, the change applies to any version.
    std::optional<std::string> base_updated_at;
};

struct NoteTarget {
    std::int64_t notebook_id = 0;
    std::string title; // after the change
    std::string body_path;
};

// The checks of an update in their order (live note, access, version,
// template flag, title), no writes: NotFound, Forbidden, Conflict or
// BadRequest.
Result<NoteTarget> check_note_update(DbConnection& db, AuthUser const& user, std::string_view note_id, NoteChange const& change);
// Checks again and applies the change with its tags, full-text row and audit
// entry; points the row at `body_file` (given exactly when the change has a
// body), commits and retires the version the row named before. The new
// updated_at.
Result<std::string> update_note_row(DbConnection& db, AuthUser const& user, std::string_view note_id, NoteChange const& change,
    blob::NoteBodyFile* body_file, std::filesystem::path const& data_dir);

enum class NoteDeleted { Yes, No };
// Soft delete or restore: the flag, updated_at and the audit entry. Deleted
// notes are found too, so both may be repeated.
Result<void> set_note_deleted(DbConnection& db, AuthUser const& user, std::string_view note_id, NoteDeleted deleted);

// The active users who should hear that the note changed and may still read
// it: author, note grantees, non-limited docket grantees, docket owner and
// every active administrator, each kept only when note_access gives them
// some access now.
Result<std::vector<std::string>> note_update_audience(DbConnection& db, std::string_view note_id);

} // namespace velmora::store
