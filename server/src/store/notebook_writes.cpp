/*
 * Creates and updates docket rows and works out which users may see a docket. Both write paths
 * open a transaction first, run their checks inside it and commit last, so an early error return
 * skips the commit. Inserts and renames share one name count, which is what keeps names apart. The
 * audience lookup writes nothing: a broad query picks candidates and the access policy then
 * decides on each.
 */
#include "store/notebook_writes.hpp"

#include "store/access.hpp"
#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "store/audit_log.hpp"
#include "store/user_rows.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

namespace velmora::store {

namespace {

// Counts the dockets that hold this name, leaving out `except_id` when given. A rename needs that:
// giving docket 7, "Ward A", the name "ward a" counts 0 with 7 left out, but would count 1, its
// own row, without it.
Result<std::int64_t> count_named(DbConnection& db, std::string_view name, std::optional<std::int64_t> except_id)
{
    // Parameter ?2 exists only in the first text, so the bind below follows the same condition.
    auto count = TRY(db.prepare(except_id ? "SELECT COUNT(*) FROM notebooks WHERE name = ?1 COLLATE NOCASE AND id != ?2"
                                          : "SELECT COUNT(*) FROM notebooks WHERE name = ?1 COLLATE NOCASE"));
    TRY(count.bind(1, name));
    if (except_id)
        TRY(count.bind(2, *except_id));
    if (!TRY(count.step()))
        return db_error(std::string("docket name count returned no row"));
    return count.integer(0);
}

} // namespace

Result<std::int64_t> insert_notebook_row(DbConnection& db, std::string_view owner_user_id, std::string_view trimmed_name,
    std::optional<std::string> const& canonical_key, bool is_shared)
{
    // The count proves something only while no other writer can insert between it and the INSERT,
    // so the caller must already hold the write transaction. The name is compared as given, hence
    // the need for a trimmed one.
    if (TRY(count_named(db, trimmed_name, std::nullopt)) > 0)
        return api_message::NotebookNameTaken(trimmed_name);
    TRY(db.execute("INSERT INTO notebooks (name, owner_user_id, patient_canonical_key, is_shared) VALUES (?1, ?2, ?3, ?4)",
        trimmed_name, owner_user_id, canonical_key, std::int64_t(is_shared ? 1 : 0)));
    // SQLite replaces this value at the next insert on the connection, so it is taken right away.
    return db.last_insert_rowid();
}

Result<std::int64_t> insert_notebook(DbConnection& db, AuthUser const& owner, std::string_view trimmed_name,
    std::optional<std::string> const& canonical_key, bool is_shared)
{
    auto transaction = TRY(Transaction::begin(db));
    auto id = TRY(insert_notebook_row(db, owner.id, trimmed_name, canonical_key, is_shared));
    TRY(write_audit(db, { .actor_user_id = owner.id, .action = audit_action::notebook_create, .notebook_id = id,
        .details = fmt::format("name={}", trimmed_name) }));
    TRY(transaction.commit());
    return id;
}

Result<void> update_notebook_row(DbConnection& db, AuthUser const& user, std::int64_t notebook_id, NotebookChange const& change)
{
    auto transaction = TRY(Transaction::begin(db));
    auto level = TRY(notebook_permission(db, user, notebook_id));
    if (!level)
        return api_message::NotebookNotFound(notebook_id);
    if (!policy::notebook_change_allowed(policy::NotebookChange::EditNotebook, *level))
        return api_message::NotebookNoWrite(notebook_id);
    // Checks and updates alternate from here on: a refused master note can follow a name already
    // updated. Only the skipped commit keeps such a half-applied change out, so no commit may move
    // up between the steps.
    if (change.name) {
        auto trimmed = trim(*change.name);
        if (trimmed.empty())
            return api_message::NameEmpty();
        if (TRY(count_named(db, trimmed, notebook_id)) > 0)
            return api_message::NotebookNameTakenByOther(trimmed);
        TRY(db.execute("UPDATE notebooks SET name = ?1 WHERE id = ?2", trimmed, notebook_id));
    }
    if (change.is_shared)
        TRY(db.execute("UPDATE notebooks SET is_shared = ?1 WHERE id = ?2", std::int64_t(*change.is_shared ? 1 : 0), notebook_id));
    // The outer optional says whether to touch the column, the inner one what to store: an inner
    // nullopt skips the template check and clears the column to NULL.
    if (change.master_note_id) {
        // A template is read by every doctor: it never becomes a patient's master note.
        if (*change.master_note_id) {
            auto is_template = TRY(db.prepare("SELECT 1 FROM notes WHERE id = ?1 AND is_template = 1"));
            TRY(is_template.bind(1, **change.master_note_id));
            if (TRY(is_template.step()))
                return api_message::MasterNoteNotTemplate();
        }
        TRY(db.execute("UPDATE notebooks SET master_note_id = ?1 WHERE id = ?2", *change.master_note_id, notebook_id));
    }
    if (change.patient_canonical_key)
        TRY(db.execute("UPDATE notebooks SET patient_canonical_key = ?1 WHERE id = ?2", *change.patient_canonical_key, notebook_id));
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::notebook_update, .notebook_id = notebook_id }));
    return transaction.commit();
}

Result<std::vector<std::string>> notebook_audience(DbConnection& db, std::int64_t notebook_id)
{
    // Only narrows the users asked about: every role that sees dockets
    // without a relation to them, the owner, the grantees, and everyone when
    // it is shared. The policy below has the last word on each.
    auto candidates = TRY(db.prepare(
        "SELECT u.id, u.role FROM users u WHERE u.active = 1 AND (u.role IN ('admin', 'nurse') "
        "OR u.id = (SELECT owner_user_id FROM notebooks WHERE id = ?1) "
        "OR u.id IN (SELECT user_id FROM notebook_acl WHERE notebook_id = ?1) "
        "OR EXISTS (SELECT 1 FROM notebooks WHERE id = ?1 AND is_shared = 1))"));
    TRY(candidates.bind(1, notebook_id));
    auto users = TRY(read_user_rows(candidates));
    std::vector<std::string> audience;
    for (auto const& candidate : users) {
        // Needed even for admins and nurses: the query yields them for any id, including a docket
        // that is gone, and only an empty permission drops them here.
        if (TRY(notebook_permission(db, candidate, notebook_id)))
            audience.push_back(candidate.id);
    }
    return audience;
}

} // namespace velmora::store
