#include "store/enex_import.hpp"

#include "core/text_bounds.hpp"
#include "core/api_messages.hpp"
#include "store/audit_log.hpp"
#include "store/attachment_writes.hpp"
#include "store/note_bodies.hpp"
#include "store/note_tags.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

namespace velmora::store {

namespace {

// One note's rows and its attachments' blobs and rows, inside the group's
// transaction. Blobs put in place stay when the group is rolled back and
// tried again (install() finds them present); the hashes this group placed
// are collected so the ones no committed row names can go afterwards.
Result<std::size_t> insert_one(DbConnection& db, ImportedNote& note, BlobRefused const& refused, std::vector<std::string>& placed)
{
    auto const& row = note.row;
    TRY(insert_note_row(db, { .id = row.id, .notebook_id = row.notebook_id, .title = row.title, .body = row.body,
        .created_at = row.created_at, .updated_at = row.updated_at, .created_by_user_id = row.user_id, .is_template = row.is_template,
        .evernote_guid = row.evernote_guid }, note.body_file));
    TRY(replace_note_tags(db, row.id, row.tags));
    if (note.mark)
        TRY(db.execute("INSERT INTO enex_import_notes (import_key, ordinal, note_id) VALUES (?1, ?2, ?3)", note.mark->import_key,
            note.mark->ordinal, row.id));
    std::size_t stored = 0;
    for (auto& attachment : note.attachments) {
        if (attachment.refused)
            continue;
        auto& upload = attachment.upload;
        auto installed = upload.install();
        if (!installed) {
            attachment.refused = true;
            // The blob's stored name only: the server's own paths stay out of
            // what the client is told.
            refused(attachment, fmt::format("persist attachment media/{}: {}", upload.sha256(), installed.error().message()));
            continue;
        }
        if (*installed == blob::BlobInstall::Placed)
            placed.push_back(upload.sha256());
        TRY(db.execute(
            "INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", row.id,
            upload.sha256(), attachment.mime_type, attachment.filename, static_cast<std::int64_t>(upload.size()), upload.sha256()));
        ++stored;
    }
    return stored;
}

} // namespace

std::vector<Result<std::size_t>> insert_imported_group(DbConnection& db, std::vector<ImportedNote>& notes, BlobRefused const& refused)
{
    std::vector<std::optional<Result<std::size_t>>> outcome(notes.size());
    // Held from the first blob put in place until the rows naming it are
    // committed, so no deletion sweeps a blob between the two.
    std::lock_guard media(blob::media_lock());
    std::vector<std::string> placed;
    // Each round either commits or settles one note as failed: at most one
    // round more than there are notes.
    for (bool settled = false; !settled;) {
        auto transaction = Transaction::begin(db);
        if (!transaction) {
            for (auto& result : outcome) {
                if (!result)
                    result = transaction.error();
            }
            break;
        }
        std::vector<std::size_t> stored(notes.size(), 0);
        bool failed = false;
        for (std::size_t i = 0; i < notes.size() && !failed; ++i) {
            if (outcome[i])
                continue;
            auto inserted = insert_one(db, notes[i], refused, placed);
            if (!inserted) {
                // The note alone is refused; the others go in again without
                // it (the transaction rolls back when it goes).
                outcome[i] = std::move(inserted).error();
                failed = true;
            } else {
                stored[i] = *inserted;
            }
        }
        if (failed)
            continue;
        // The names of the blobs placed reach the disk before rows name them.
        for (auto const& note : notes) {
            if (!placed.empty() && !note.attachments.empty()) {
                note.attachments.front().upload.sync_media_folder();
                break;
            }
        }
        auto committed = transaction->commit();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (outcome[i])
                continue;
            if (committed) {
                notes[i].body_file.keep();
                outcome[i] = stored[i];
            } else {
                outcome[i] = committed.error();
            }
        }
        settled = true;
    }
    // A blob placed for a note that was refused, or for a group that did not
    // commit, is named by no row.
    for (auto const& hash : placed) {
        auto references = count_blob_refs(db, hash);
        if (references && *references == 0 && !notes.empty()) {
            for (auto const& note : notes) {
                if (!note.attachments.empty()) {
                    blob::remove_unreferenced_blob(note.attachments.front().upload.folder(), hash);
                    break;
                }
            }
        }
    }
    std::vector<Result<std::size_t>> results;
    results.reserve(notes.size());
    for (auto& result : outcome)
        results.push_back(std::move(*result));
    return results;
}

Result<std::int64_t> create_unique_notebook(DbConnection& db, std::string_view wanted_name, std::string_view actor_user_id,
    std::optional<ImportDocketMark> mark)
{
    auto transaction = TRY(Transaction::begin(db));
    std::string candidate(wanted_name);
    for (std::uint64_t n = 1;; ++n) {
        if (n > 1) {
            // The number stays within the name's bound: the name gives way to it.
            auto suffix = fmt::format(" ({})", n);
            candidate = fmt::format("{}{}", cut_to_bound(TextBound::NotebookName, wanted_name, suffix.size()), suffix);
        }
        auto taken = TRY(db.prepare("SELECT COUNT(*) FROM notebooks WHERE name = ?1 COLLATE NOCASE"));
        TRY(taken.bind(1, candidate));
        TRY(taken.step());
        if (TRY(taken.integer(0)) == 0)
            break;
    }
    TRY(db.execute("INSERT INTO notebooks (name, owner_user_id, is_shared) VALUES (?1, ?2, 0)", candidate, actor_user_id));
    auto id = db.last_insert_rowid();
    TRY(write_audit(db, { .actor_user_id = std::string(actor_user_id), .action = audit_action::enex_import_start, .notebook_id = id,
        .details = fmt::format("name={}", candidate) }));
    if (mark) {
        // The import's own record starts with its first docket, in the same
        // commit: before it the import has made nothing a retry must find.
        TRY(db.execute("INSERT OR IGNORE INTO enex_imports (key, user_id) VALUES (?1, ?2)", mark->import_key, actor_user_id));
        TRY(db.execute("INSERT INTO enex_import_dockets (import_key, docket_key, notebook_id) VALUES (?1, ?2, ?3)", mark->import_key,
            mark->docket_key, id));
    }
    TRY(transaction.commit());
    return id;
}

Result<ImportResume> open_enex_import(DbConnection& db, std::string_view import_key)
{
    auto transaction = TRY(Transaction::begin(db));
    ImportResume resume;
    auto found = TRY(db.prepare("SELECT result_json FROM enex_imports WHERE key = ?1"));
    TRY(found.bind_all(import_key));
    if (!TRY(found.step())) {
        TRY(transaction.commit());
        return resume;
    }
    resume.result_json = TRY(found.optional_text(0));
    auto dockets = TRY(db.prepare("SELECT docket_key, notebook_id FROM enex_import_dockets WHERE import_key = ?1"));
    TRY(dockets.bind_all(import_key));
    while (TRY(dockets.step()))
        resume.dockets.emplace(TRY(dockets.text(0)), TRY(dockets.integer(1)));
    auto notes = TRY(db.prepare("SELECT ordinal, note_id FROM enex_import_notes WHERE import_key = ?1"));
    TRY(notes.bind_all(import_key));
    while (TRY(notes.step()))
        resume.notes.emplace(TRY(notes.integer(0)), TRY(notes.text(1)));
    TRY(transaction.commit());
    return resume;
}

Result<void> forget_enex_import(DbConnection& db, std::string_view import_key)
{
    return db.execute("DELETE FROM enex_imports WHERE key = ?1", import_key);
}

Result<void> finish_enex_import(DbConnection& db, std::string_view actor_user_id, std::int64_t notebook_id, std::string details,
    std::optional<FinishedImport> keyed)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(write_audit(db, { .actor_user_id = std::string(actor_user_id), .action = audit_action::enex_import_complete, .notebook_id = notebook_id,
        .details = std::move(details) }));
    if (keyed)
        TRY(db.execute("INSERT INTO enex_imports (key, user_id, finished_at, result_json) VALUES (?1, ?2, datetime('now'), ?3) "
                       "ON CONFLICT (key) DO UPDATE SET finished_at = excluded.finished_at, result_json = excluded.result_json",
            keyed->import_key, actor_user_id, keyed->result_json));
    return transaction.commit();
}

Result<std::optional<std::string>> load_master_note_id(DbConnection& db, std::int64_t notebook_id)
{
    auto row = TRY(db.prepare("SELECT master_note_id FROM notebooks WHERE id = ?1"));
    TRY(row.bind(1, notebook_id));
    if (!TRY(row.step()))
        return std::optional<std::string> {};
    return row.optional_text(0);
}

Result<std::size_t> remove_empty_interrupted_import_dockets(DbConnection& db)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(db.execute("DELETE FROM notebooks WHERE id IN (SELECT d.notebook_id FROM enex_import_dockets d "
                   "JOIN enex_imports i ON i.key = d.import_key WHERE i.result_json IS NULL) "
                   "AND NOT EXISTS (SELECT 1 FROM notes WHERE notes.notebook_id = notebooks.id)"));
    auto removed = static_cast<std::size_t>(db.changes());
    TRY(transaction.commit());
    return removed;
}

Result<std::string> load_notebook_name(DbConnection& db, std::int64_t notebook_id)
{
    auto row = TRY(db.prepare("SELECT name FROM notebooks WHERE id = ?1"));
    TRY(row.bind(1, notebook_id));
    if (!TRY(row.step()))
        return api_message::ImportNotebookMissing(notebook_id);
    return row.text(0);
}

Result<void> set_docket_master(DbConnection& db, std::string_view note_id, std::string_view canonical_key, std::int64_t notebook_id)
{
    return db.execute("UPDATE notebooks SET master_note_id = ?1, patient_canonical_key = ?2 WHERE id = ?3", note_id, canonical_key, notebook_id);
}

} // namespace velmora::store
