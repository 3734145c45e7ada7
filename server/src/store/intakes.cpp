/*
 * Holds a submitted form as a pending row until it is applied, which creates a docket and its
 * master note and marks the row. Reads share one column list and one field reader; what differs is
 * whether the form text is parsed at once or kept as text for read_stored_form. Applying takes two
 * steps: load_pending_form hands out the parsed form, then apply_intake_rows writes the result
 * built from it. The status is tested in both, because the first runs outside the transaction of
 * the second.
 */
#include "store/intakes.hpp"

#include "core/api_messages.hpp"
#include "store/audit_log.hpp"
#include "store/note_bodies.hpp"
#include "store/notebook_writes.hpp"
#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

namespace velmora::store {

namespace {

// Readers take these columns by position, 0 for id up to 9 for clinician_notes, with the form at
// 4. Moving or adding one means changing the indexes in intake_fields_from_row and the text(4)
// reads.
constexpr std::string_view intake_columns = "id, status, submitted_at, submitted_by_user_id, data_json, applied_at, "
                                            "applied_by_user_id, applied_to_notebook_id, applied_to_master_id, clinician_notes";

std::string audit_details(std::string_view intake_id) { return fmt::format("intake_id={}", intake_id); }

// The stored status and form text; NotFound when there is no row.
struct StoredForm {
    std::string status;
    std::string data_json;
};
Result<StoredForm> load_stored_form(DbConnection& db, std::string_view intake_id)
{
    auto select = TRY(db.prepare("SELECT status, data_json FROM intakes WHERE id = ?1"));
    TRY(select.bind(1, intake_id));
    if (!TRY(select.step()))
        return api_message::IntakeNotFound(intake_id);
    return StoredForm { TRY(select.text(0)), TRY(select.text(1)) };
}

// Serves both the early read and the test inside the apply transaction. A status other than
// exactly "pending" is refused, and the message carries it.
Result<StoredForm> load_pending(DbConnection& db, std::string_view intake_id)
{
    auto stored = TRY(load_stored_form(db, intake_id));
    if (stored.status != "pending")
        return api_message::IntakeNotPending(intake_id, stored.status);
    return stored;
}

} // namespace

namespace {

// The columns of a row but the form.
Result<Intake> intake_fields_from_row(Statement const& row)
{
    Intake intake;
    intake.id = TRY(row.text(0));
    intake.status = TRY(row.text(1));
    intake.submitted_at = TRY(row.text(2));
    intake.submitted_by_user_id = TRY(row.optional_text(3));
    // Index 4, the form text, is passed over here; the callers read it and choose whether to parse
    // it.
    intake.applied_at = TRY(row.optional_text(5));
    intake.applied_by_user_id = TRY(row.optional_text(6));
    intake.applied_to_notebook_id = TRY(row.optional_integer(7));
    intake.applied_to_master_id = TRY(row.optional_text(8));
    intake.clinician_notes = TRY(row.optional_text(9));
    return intake;
}

// Unparseable text becomes a JSON null instead of an error, so one damaged form does not fail a
// whole list.
nlohmann::json parsed_form(std::string_view data_json)
{
    auto parsed = parse_json_strict(data_json);
    return parsed ? std::move(*parsed) : nlohmann::json();
}

} // namespace

Result<Intake> intake_from_row(Statement const& row)
{
    auto intake = TRY(intake_fields_from_row(row));
    // Just the parsing is lenient: if column 4 cannot be read as text, the error is still
    // returned.
    intake.data = parsed_form(TRY(row.text(4)));
    return intake;
}

Result<Intake> load_intake(DbConnection& db, std::string_view intake_id)
{
    auto select = TRY(db.prepare(fmt::format("SELECT {} FROM intakes WHERE id = ?1", intake_columns)));
    TRY(select.bind(1, intake_id));
    if (!TRY(select.step()))
        return api_message::IntakeNotFound(intake_id);
    return intake_from_row(select);
}

Result<std::vector<Intake>> load_pending_intakes(DbConnection& db)
{
    auto select = TRY(db.prepare(fmt::format("SELECT {} FROM intakes WHERE status = 'pending' ORDER BY submitted_at ASC", intake_columns)));
    std::vector<Intake> intakes;
    while (TRY(select.step()))
        intakes.push_back(TRY(intake_from_row(select)));
    return intakes;
}

// Ties on submitted_at are broken by id, so a page can end between two forms of the same second.
// With a, b and c all submitted at 10:00 and a limit of 2, the first page is a, b; the cursor
// (10:00, b) then picks c through the id > ?2 branch.
Result<std::vector<StoredIntake>> load_pending_intake_page(DbConnection& db, std::optional<PendingCursor> const& after, std::size_t limit)
{
    // The page's rows are picked by their keys alone and read one by one
    // after: ordering whole rows would copy every pending form (each up to
    // the form bound, spread over overflow pages) into the sorter for every
    // page, to keep `limit` of them.
    auto pick = TRY(db.prepare("SELECT rowid FROM intakes WHERE status = 'pending' "
                               "AND (?1 IS NULL OR submitted_at > ?1 OR (submitted_at = ?1 AND id > ?2)) "
                               "ORDER BY submitted_at ASC, id ASC LIMIT ?3"));
    // Without a cursor both values are bound as NULL, and the ?1 IS NULL test lets the page start
    // at the oldest form.
    TRY(pick.bind(1, after ? std::optional<std::string>(after->submitted_at) : std::nullopt));
    TRY(pick.bind(2, after ? std::optional<std::string>(after->id) : std::nullopt));
    TRY(pick.bind(3, static_cast<std::int64_t>(limit)));
    std::vector<std::int64_t> rows;
    while (TRY(pick.step()))
        rows.push_back(TRY(pick.integer(0)));

    // The same read transaction: every picked row is still there.
    auto select = TRY(db.prepare(fmt::format("SELECT {} FROM intakes WHERE rowid = ?1", intake_columns)));
    std::vector<StoredIntake> intakes;
    intakes.reserve(rows.size());
    for (auto const row : rows) {
        // One prepared statement serves the whole page. SQLite refuses a new binding on a
        // statement that has been stepped, so the reset has to come first. Walking the picked
        // rowids in turn keeps the page's order.
        TRY(select.reset());
        TRY(select.bind(1, row));
        if (!TRY(select.step()))
            return ApiError::Db("a picked pending intake is gone within its read");
        auto intake = TRY(intake_fields_from_row(select));
        intakes.push_back(StoredIntake { std::move(intake), TRY(select.text(4)) });
    }
    return intakes;
}

void read_stored_form(StoredIntake& stored)
{
    stored.intake.data = parsed_form(stored.data_json);
    // Swapping with an empty temporary frees the buffer here, where clear() would keep its
    // capacity. The text must already be parsed, so call this once per row.
    std::string().swap(stored.data_json);
}

Result<void> insert_intake(DbConnection& db, Intake const& intake, std::string_view data_json)
{
    auto transaction = TRY(Transaction::begin(db));
    {
        // IS matches NULL with NULL, so forms without a submitter are counted together as one
        // station; with = they would not be counted. COALESCE turns the NULL that SUM gives for an
        // empty queue into 0. Counting inside the write transaction keeps another submission from
        // slipping in before the insert.
        auto counted = TRY(db.prepare("SELECT COUNT(*), COALESCE(SUM(submitted_by_user_id IS ?1), 0) FROM intakes WHERE status = 'pending'"));
        TRY(counted.bind(1, intake.submitted_by_user_id));
        TRY(counted.step());
        auto const pending = TRY(counted.integer(0));
        auto const from_station = TRY(counted.integer(1));
        // The new form is not in the count yet: with 199 waiting the 200th is accepted, and with
        // 200 the next is refused. The station's bound is tested first, so its message wins when
        // both are reached.
        if (from_station >= max_pending_intakes_per_station)
            return api_message::IntakeStationFull(from_station);
        if (pending >= max_pending_intakes)
            return api_message::IntakeQueueFull(pending);
    }
    // The status is fixed in the SQL and the form comes from `data_json`; intake.status and
    // intake.data are not read.
    TRY(db.execute("INSERT INTO intakes (id, status, submitted_at, submitted_by_user_id, data_json) VALUES (?1, 'pending', ?2, ?3, ?4)",
        intake.id, intake.submitted_at, intake.submitted_by_user_id, data_json));
    auto const actor = intake.submitted_by_user_id.value_or(std::string());
    TRY(write_audit(db, { .actor_user_id = actor, .action = audit_action::intake_submit, .details = audit_details(intake.id) }));
    return transaction.commit();
}

Result<nlohmann::json> load_pending_form(DbConnection& db, std::string_view intake_id)
{
    auto stored = TRY(load_pending(db, intake_id));
    // Parsed directly and not through parsed_form, because applying needs a real form and must not
    // go on with a null one.
    auto parsed = parse_json_strict(stored.data_json);
    if (!parsed)
        return api_message::IntakeFormUnreadable(intake_id);
    return std::move(*parsed);
}

Result<Intake> apply_intake_rows(DbConnection& db, IntakeApplication application, blob::NoteBodyFile& body_file)
{
    {
        auto transaction = TRY(Transaction::begin(db));
        // Just the check matters here, so the loaded row is dropped.
        TRY(load_pending(db, application.intake_id));
        auto& master = application.master;
        // The docket's id exists once its row is inserted, and the note rows and the intake update
        // below both need it.
        master.notebook_id = TRY(insert_notebook_row(db, application.user_id, application.notebook_name, std::nullopt, false));
        // The variant without a transaction of its own, since insert_master_note would begin a
        // second one inside this one.
        TRY(insert_master_note_rows(db, master, body_file));
        // applied_at takes the master note's timestamp, so the intake and the note carry the same
        // time.
        TRY(db.execute("UPDATE intakes SET status = 'applied', applied_at = ?1, applied_by_user_id = ?2, applied_to_notebook_id = ?3, "
                       "applied_to_master_id = ?4, clinician_notes = ?5 WHERE id = ?6",
            master.timestamp, application.user_id, master.notebook_id, master.note_id, application.clinician_notes, application.intake_id));
        TRY(write_audit(db, { .actor_user_id = application.user_id, .action = audit_action::intake_apply, .note_id = master.note_id,
            .notebook_id = master.notebook_id, .details = audit_details(application.intake_id) }));
        TRY(commit_with_body(transaction, body_file));
    }
    // Runs after the commit, so an error from this read does not undo the apply.
    return load_intake(db, application.intake_id);
}

} // namespace velmora::store
