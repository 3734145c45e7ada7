#pragma once
// The rows of a generated patient master note: the note with its full-text
// row, the docket's link to it, the key when the docket has none, links to
// the docket's other live notes and the audit entry, in one transaction.

#include "auth/auth_user.hpp"
#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::store {

struct MasterNoteRow {
    std::string note_id;
    std::int64_t notebook_id = 0;
    std::string title;
    std::string timestamp;
    std::string user_id;
    std::string markdown;
    std::optional<std::string> canonical_key;
};

// Inside the caller's transaction: the note row naming `body_file`, its
// full-text row and the docket's master_note_id.
Result<void> insert_master_note_rows(DbConnection& db, MasterNoteRow const& row, blob::NoteBodyFile const& body_file);

// Writes the rows (naming `body_file`) and commits; nothing stays on failure.
Result<void> insert_master_note(DbConnection& db, MasterNoteRow const& row, blob::NoteBodyFile& body_file);

// One note_links row from the master to every other live, non-template note
// of the docket (none when the table is missing). Inside the caller's step.
Result<void> link_to_patient_master(DbConnection& db, std::int64_t notebook_id, std::string_view master_note_id);

// What the upkeep route needs of a docket, after the permission test
// (NotFound; Forbidden for read): its stored name and key and, when its
// master note exists and is not deleted, that note's id.
struct NotebookMaster {
    std::string name;
    std::optional<std::string> live_master_id;
    std::optional<std::string> canonical_key;
};
Result<NotebookMaster> find_live_master(DbConnection& db, AuthUser const& user, std::int64_t notebook_id);

} // namespace velmora::store
