#pragma once
// The intake forms' rows: submission, the pending list, one intake, and the
// apply that turns a pending form into a docket with its master note. Each
// change is one write transaction with its audit entry.

#include "blob/note_body.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "store/master_notes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

// One intake as every intake route answers it.
struct Intake {
    std::string id;
    std::string status; // "pending" or "applied"
    std::string submitted_at;
    std::optional<std::string> submitted_by_user_id;
    nlohmann::json data; // null when the stored text does not parse
    std::optional<std::string> applied_at;
    std::optional<std::string> applied_by_user_id;
    std::optional<std::int64_t> applied_to_notebook_id;
    std::optional<std::string> applied_to_master_id;
    std::optional<std::string> clinician_notes;
};

// One row of the ten intake columns in table order. Type-strict: a column of
// another storage class than its field allows is a Db error.
Result<Intake> intake_from_row(Statement const& row);

// The intake, or NotFound.
Result<Intake> load_intake(DbConnection& db, std::string_view intake_id);
// Every pending intake, oldest submission first; one bad row fails the list.
Result<std::vector<Intake>> load_pending_intakes(DbConnection& db);

// An intake whose form is still the stored text: the pending list reads the
// rows on a database reader and the forms elsewhere, one at a time.
struct StoredIntake {
    Intake intake; // `data` still null
    std::string data_json;
};
// Reads the form into `intake.data` (null when it does not parse) and drops the text.
void read_stored_form(StoredIntake& stored);

// How many forms may wait for a clinician: from one station, and in all.
// Every clinician's pending list carries them all, so a station sending
// forms without end would make that list (and every reader of it) grow
// without end; past either bound the station is told to wait (429).
constexpr std::int64_t max_pending_intakes_per_station = 200;
constexpr std::int64_t max_pending_intakes = 500;

// The row and its intake.submit audit entry, in one transaction; refused
// (TooManyRequests, nothing stored) when the submitter already has
// max_pending_intakes_per_station forms waiting or all stations together
// max_pending_intakes.
Result<void> insert_intake(DbConnection& db, Intake const& intake, std::string_view data_json);

// One page of the pending list, oldest submission first, starting after
// `after` (the submitted_at and id of the last row of the previous page).
struct PendingCursor {
    std::string submitted_at;
    std::string id;
};
Result<std::vector<StoredIntake>> load_pending_intake_page(DbConnection& db, std::optional<PendingCursor> const& after, std::size_t limit);

// The stored form of a pending intake: NotFound, then Conflict when it is no
// longer pending, then Json when the text does not parse.
Result<nlohmann::json> load_pending_form(DbConnection& db, std::string_view intake_id);

struct IntakeApplication {
    std::string intake_id;
    std::string user_id;
    std::string notebook_name; // trimmed, not empty
    std::optional<std::string> clinician_notes;
    MasterNoteRow master;      // notebook_id is filled in here
};

// In one transaction: the pending check again (a concurrent apply may have
// won), the docket (Conflict when its name is taken under NOCASE), the master
// note rows, the intake marked applied, the intake.apply audit entry and the
// body file renamed into place. Nothing stays on failure. The intake re-read.
Result<Intake> apply_intake_rows(DbConnection& db, IntakeApplication application, blob::NoteBodyFile& body_file);

} // namespace velmora::store
