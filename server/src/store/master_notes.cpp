/*
 * Writes a generated master note into its docket and finds the one a docket already has.
 * insert_master_note is the complete path with its own transaction, while insert_master_note_rows
 * is the part a caller can run inside a larger one. The docket's master_note_id column ties the
 * two sides together: the insert sets it, and find_live_master follows it and checks that the note
 * is still live.
 */
#include "store/master_notes.hpp"

#include "store/access.hpp"
#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "store/audit_log.hpp"
#include "store/note_bodies.hpp"
#include "store/note_tags.hpp"

#include <fmt/format.h>

#include <vector>

namespace velmora::store {

Result<void> insert_master_note(DbConnection& db, MasterNoteRow const& row, blob::NoteBodyFile& body_file)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(insert_master_note_rows(db, row, body_file));
    // The IS NULL test keeps a key the docket already has; a row without a key skips the update.
    if (row.canonical_key)
        TRY(db.execute("UPDATE notebooks SET patient_canonical_key = ?1 WHERE id = ?2 AND patient_canonical_key IS NULL",
            *row.canonical_key, row.notebook_id));
    TRY(link_to_patient_master(db, row.notebook_id, row.note_id));
    TRY(write_audit(db, { .actor_user_id = row.user_id, .action = audit_action::notebook_master_generated, .note_id = row.note_id,
        .notebook_id = row.notebook_id, .details = fmt::format("name={}", row.title) }));
    return commit_with_body(transaction, body_file);
}

Result<void> insert_master_note_rows(DbConnection& db, MasterNoteRow const& row, blob::NoteBodyFile const& body_file)
{
    TRY(insert_note_row(db, { .id = row.note_id, .notebook_id = row.notebook_id, .title = row.title, .body = row.markdown,
        .created_at = row.timestamp, .updated_at = row.timestamp, .created_by_user_id = row.user_id }, body_file));
    // Overwrites an earlier master's id but leaves that note's row alone. If it is still live,
    // link_to_patient_master then treats it as one of the other notes.
    return db.execute("UPDATE notebooks SET master_note_id = ?1 WHERE id = ?2", row.note_id, row.notebook_id);
}

Result<void> link_to_patient_master(DbConnection& db, std::int64_t notebook_id, std::string_view master_note_id)
{
    {
        auto table = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='note_links'");
        if (!table)
            return {};
        auto found = table->step();
        // A failed step or a missing row counts as 0, so trouble while looking for the table ends
        // in success without links. Errors after this point are returned and fail the caller's
        // transaction.
        auto count = found && *found ? table->integer(0) : Result<std::int64_t>(std::int64_t(0));
        if (!count || *count == 0)
            return {};
    }
    // The ids are collected first, so reading is finished before the inserts start. For a master m
    // in a docket with live notes a and b and a deleted c, the links are m to a and m to b.
    auto rows = TRY(db.prepare("SELECT id FROM notes WHERE notebook_id = ?1 AND id != ?2 AND is_deleted = 0 AND is_template = 0"));
    TRY(rows.bind_all(notebook_id, master_note_id));
    std::vector<std::string> others;
    while (TRY(rows.step()))
        others.push_back(TRY(rows.text(0)));
    for (auto const& other : others)
        TRY(db.execute("INSERT OR IGNORE INTO note_links (from_note_id, to_note_id) VALUES (?1, ?2)", master_note_id, other));
    return {};
}

Result<NotebookMaster> find_live_master(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    auto level = TRY(notebook_permission(db, user, notebook_id));
    // No permission gives the same answer as a missing docket, so the caller cannot tell that the
    // docket exists.
    if (!level)
        return api_message::NotebookNotFound(notebook_id);
    if (!policy::notebook_change_allowed(policy::NotebookChange::EnsureMaster, *level))
        return api_message::NotebookNoWriteOrLimited(notebook_id);
    auto notebook = TRY(db.prepare("SELECT master_note_id, name, patient_canonical_key FROM notebooks WHERE id = ?1"));
    TRY(notebook.bind(1, notebook_id));
    if (!TRY(notebook.step()))
        return api_message::NotebookNotFound(notebook_id);
    NotebookMaster master;
    auto master_id = TRY(notebook.optional_text(0));
    master.name = TRY(notebook.text(1));
    master.canonical_key = TRY(notebook.optional_text(2));
    // live_master_id stays empty in three cases: no id stored, an id whose note is missing or
    // deleted, or a test that failed.
    if (master_id) {
        // A failing test counts as no live master: the route then repairs.
        auto live = db.prepare("SELECT 1 FROM notes WHERE id = ?1 AND is_deleted = 0");
        if (live && live->bind(1, *master_id)) {
            auto found = live->step();
            if (found && *found)
                master.live_master_id = master_id;
        }
    }
    return master;
}

} // namespace velmora::store
