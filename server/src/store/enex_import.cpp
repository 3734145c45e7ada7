#include "store/enex_import.hpp"

#include "core/api_messages.hpp"
#include "store/audit_log.hpp"
#include "store/master_notes.hpp"
#include "store/note_tags.hpp"

#include <fmt/format.h>

#include <mutex>
#include <sys/stat.h>

namespace velmora::store {

namespace {

bool file_exists(std::filesystem::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

Result<std::size_t> insert_imported_note(DbConnection& db, ImportedNoteRow const& row, std::vector<ImportedAttachment>& attachments,
    blob::PendingFile& body_file, BlobRefused const& refused)
{
    auto transaction = TRY(Transaction::begin(db));
    TRY(db.execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id, is_template, "
                   "is_shared, is_deleted, evernote_guid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, ?9)",
        row.id, row.notebook_id, row.title, row.body_path, row.created_at, row.updated_at, row.user_id,
        std::int64_t(row.is_template ? 1 : 0), row.evernote_guid));
    TRY(sync_note_fts(db, db.last_insert_rowid(), row.title, row.body));
    TRY(replace_note_tags(db, row.id, row.tags));

    // Held from the first blob put in place until the rows naming it are
    // committed, so no deletion sweeps a blob between the two.
    std::lock_guard media(blob::media_lock());
    std::vector<std::filesystem::path> placed;
    auto take_back = [&] {
        std::error_code ignored;
        for (auto const& path : placed)
            std::filesystem::remove(path, ignored);
    };
    std::size_t stored = 0;
    for (auto& attachment : attachments) {
        auto& upload = attachment.upload;
        auto destination = upload.folder() / upload.sha256();
        bool const was_there = file_exists(destination);
        if (auto installed = upload.install(); !installed) {
            refused(attachment, fmt::format("persist attachment to {}: {}", destination.string(), installed.error().message()));
            continue;
        }
        if (!was_there)
            placed.push_back(destination);
        auto inserted = db.execute(
            "INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", row.id,
            upload.sha256(), attachment.mime_type, attachment.filename, static_cast<std::int64_t>(upload.size()), upload.sha256());
        if (!inserted) {
            take_back();
            return std::move(inserted).error();
        }
        ++stored;
    }
    if (auto committed = commit_with_body(transaction, body_file); !committed) {
        take_back();
        return std::move(committed).error();
    }
    return stored;
}

Result<std::int64_t> create_unique_notebook(DbConnection& db, std::string_view wanted_name, std::string_view actor_user_id)
{
    auto transaction = TRY(Transaction::begin(db));
    std::string candidate(wanted_name);
    for (std::uint64_t n = 1;; ++n) {
        if (n > 1)
            candidate = fmt::format("{} ({})", wanted_name, n);
        auto taken = TRY(db.prepare("SELECT COUNT(*) FROM notebooks WHERE name = ?1 COLLATE NOCASE"));
        TRY(taken.bind(1, candidate));
        TRY(taken.step());
        if (TRY(taken.integer(0)) == 0)
            break;
    }
    TRY(db.execute("INSERT INTO notebooks (name, owner_user_id, is_shared) VALUES (?1, ?2, 0)", candidate, actor_user_id));
    auto id = db.last_insert_rowid();
    TRY(write_audit(db, { .actor_user_id = std::string(actor_user_id), .action = "enex.import.start", .notebook_id = id,
        .details = fmt::format("name={}", candidate) }));
    TRY(transaction.commit());
    return id;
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

Result<void> audit_import_complete(DbConnection& db, std::string_view actor_user_id, std::int64_t notebook_id, std::string details)
{
    return write_audit(db, { .actor_user_id = std::string(actor_user_id), .action = "enex.import.complete", .notebook_id = notebook_id,
        .details = std::move(details) });
}

} // namespace velmora::store
