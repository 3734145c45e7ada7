#include "store/attachment_writes.hpp"

#include "store/access.hpp"
#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "core/disk_full.hpp"
#include "store/audit_log.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <optional>
#include <set>

namespace velmora::store {

namespace {

// Characters a reader of the audit log could not see or would see merged
// into their neighbour: controls, formats, surrogates, private use,
// unassigned, separators other than the plain space, and combining marks.
bool prints_on_its_own(char32_t code_point)
{
    auto const c = static_cast<UChar32>(code_point);
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
        return false;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return false;
    case U_SPACE_SEPARATOR:
        return code_point == U' ';
    default:
        return true;
    }
}

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for_each_code_point(text, [&](char32_t code_point, std::string_view bytes) {
        switch (code_point) {
        case U'\\': out += "\\\\"; return;
        case U'"': out += "\\\""; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\0': out += "\\0"; return;
        default: break;
        }
        if (prints_on_its_own(code_point))
            out += bytes;
        else
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
    });
    out += '"';
    return out;
}

struct AttachmentOwner {
    std::string rel_path;
    std::int64_t notebook_id = 0;
    std::string note_id;
};

Result<std::optional<AttachmentOwner>> find_attachment_owner(DbConnection& db, std::int64_t attachment_id)
{
    auto statement = TRY(db.prepare("SELECT a.rel_path, n.notebook_id, n.id FROM attachments a JOIN notes n ON n.id = a.note_id WHERE a.id = ?1"));
    TRY(statement.bind_all(attachment_id));
    if (!TRY(statement.step()))
        return std::optional<AttachmentOwner>();
    return std::optional<AttachmentOwner>(AttachmentOwner { TRY(statement.text(0)), TRY(statement.integer(1)), TRY(statement.text(2)) });
}

// Under media_lock: the blob goes when no row names it any more.
Result<void> remove_if_unreferenced(DbConnection& db, std::filesystem::path const& media_folder, std::string_view rel_path)
{
    if (TRY(count_blob_refs(db, rel_path)) == 0) {
        // Under media_lock, as the count is: an upload of the same bytes
        // could name the blob again if the removal waited for the group.
        TRY(db.make_durable());
        blob::remove_unreferenced_blob(media_folder, rel_path);
    }
    return {};
}

} // namespace

std::string upload_audit_details(std::optional<std::string> const& filename, std::uint64_t size)
{
    auto name = filename ? "Some(" + debug_quoted(*filename) + ")" : std::string("None");
    return fmt::format("filename={} size={}", name, size);
}

Result<std::int64_t> check_note_writable(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto statement = TRY(db.prepare("SELECT notebook_id FROM notes WHERE id = ?1 AND is_deleted = 0"));
    TRY(statement.bind_all(note_id));
    if (!TRY(statement.step()))
        return api_message::NoteNotFound(note_id);
    auto notebook_id = TRY(statement.integer(0));
    TRY(require_note_write(db, user, note_id));
    return notebook_id;
}

Result<std::int64_t> insert_attachment(DbConnection& db, AuthUser const& user, NewAttachment const& attachment,
    blob::BlobUpload& upload)
{
    std::lock_guard media(blob::media_lock());
    std::optional<blob::BlobInstall> installed;
    auto inserted = [&]() -> Result<std::int64_t> {
        auto transaction = TRY(Transaction::begin(db));
        // Again inside the transaction: the note may have gone while the body came.
        auto notebook_id = TRY(check_note_writable(db, user, attachment.note_id));
        auto placing = upload.install();
        if (!placing)
            return is_disk_full(placing.error()) ? ApiError(api_message::UploadDiskFull()) : ApiError::Io(placing.error().message());
        installed = *placing;
        // The row is acknowledged only with the name it points at on disk.
        if (*installed == blob::BlobInstall::Placed)
            upload.sync_media_folder();
        TRY(db.execute("INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            attachment.note_id, upload.sha256(), attachment.mime_type, attachment.filename, static_cast<std::int64_t>(upload.size()),
            upload.sha256()));
        auto id = db.last_insert_rowid();
        TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::attachment_upload, .note_id = attachment.note_id,
            .notebook_id = notebook_id, .details = upload_audit_details(attachment.filename, upload.size()) }));
        TRY(transaction.commit());
        return id;
    }();
    // A blob this upload put in place and no row names (the disk too full
    // for the row, say) goes with the refused upload, still under the media
    // lock, so no other upload finds it meanwhile. A blob it replaced keeps
    // its place: older rows name it.
    if (!inserted && installed == blob::BlobInstall::Placed) {
        auto rows = count_blob_refs(db, upload.sha256());
        if (rows && *rows == 0)
            blob::remove_unreferenced_blob(upload.folder(), upload.sha256());
    }
    if (!inserted && inserted.error().kind() == ApiErrorKind::InsufficientStorage)
        return api_message::UploadDiskFull();
    return inserted;
}

Result<std::int64_t> count_blob_refs(DbConnection& db, std::string_view rel_path)
{
    auto statement = TRY(db.prepare("SELECT COUNT(*) FROM attachments WHERE rel_path = ?1"));
    TRY(statement.bind_all(rel_path));
    TRY(statement.step());
    return statement.integer(0);
}

Result<void> delete_attachment_row(DbConnection& db, AuthUser const& user, std::int64_t attachment_id,
    std::filesystem::path const& media_folder)
{
    std::string rel_path;
    {
        auto transaction = TRY(Transaction::begin(db));
        auto owner = TRY(find_attachment_owner(db, attachment_id));
        if (!owner)
            return api_message::AttachmentNotFound(attachment_id);
        // Soft-deleted notes are not filtered: their attachments may go.
        TRY(require_note_write(db, user, owner->note_id));
        TRY(db.execute("DELETE FROM attachments WHERE id = ?1", attachment_id));
        TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::attachment_delete, .note_id = owner->note_id,
            .notebook_id = owner->notebook_id, .details = std::nullopt }));
        rel_path = std::move(owner->rel_path);
        TRY(transaction.commit());
    }
    std::lock_guard media(blob::media_lock());
    return remove_if_unreferenced(db, media_folder, rel_path);
}

Result<DeletedNotebook> delete_notebook_rows(DbConnection& db, AuthUser const& user, std::int64_t notebook_id,
    std::filesystem::path const& media_folder)
{
    DeletedNotebook deleted;
    std::vector<std::string> blob_paths;
    {
        auto transaction = TRY(Transaction::begin(db));
        auto level = TRY(notebook_permission(db, user, notebook_id));
        if (!level)
            return api_message::NotebookNotFound(notebook_id);
        if (!policy::notebook_change_allowed(policy::NotebookChange::DeleteNotebook, *level))
            return api_message::NotebookDeleteForbidden();

        auto read_texts = [&](std::string_view sql, std::vector<std::string>& into) -> Result<void> {
            auto statement = TRY(db.prepare(sql));
            TRY(statement.bind_all(notebook_id));
            while (TRY(statement.step()))
                into.push_back(TRY(statement.text(0)));
            return {};
        };
        TRY(read_texts("SELECT body_path FROM notes WHERE notebook_id = ?1", deleted.body_paths));
        TRY(read_texts("SELECT a.rel_path FROM attachments a JOIN notes n ON n.id = a.note_id WHERE n.notebook_id = ?1", blob_paths));
        // The full-text rows share the notes' rowids and nothing cascades to them.
        TRY(db.execute("DELETE FROM notes_fts WHERE rowid IN (SELECT rowid FROM notes WHERE notebook_id = ?1)", notebook_id));
        TRY(db.execute("DELETE FROM notebooks WHERE id = ?1", notebook_id));
        TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::notebook_delete, .note_id = std::nullopt,
            .notebook_id = notebook_id, .details = std::nullopt }));
        TRY(transaction.commit());
    }

    // Each blob once; a count that fails keeps its blob and the sweep goes on.
    std::set<std::string> distinct(blob_paths.begin(), blob_paths.end());
    std::lock_guard media(blob::media_lock());
    for (auto const& rel_path : distinct) {
        auto removed = remove_if_unreferenced(db, media_folder, rel_path);
        if (!removed && !deleted.sweep_error)
            deleted.sweep_error = removed.error();
    }
    return deleted;
}

} // namespace velmora::store
