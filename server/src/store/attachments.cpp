/*
 * Answers attachment reads for one user: a note's list, a single attachment by id, and one by
 * content hash. Each lookup fetches its rows together with the owning note's template flag, then
 * lets the row through if the role may open templates on that route, or else asks note_access. A
 * refusal gives the same NotFound as a missing row, so callers cannot tell the two apart.
 * load_blob_paths stands aside from this: it takes no user and judges nothing.
 */
#include "store/attachments.hpp"

#include "core/text_bounds.hpp"

#include "core/api_messages.hpp"
#include "store/access.hpp"

#include <fmt/format.h>

namespace velmora::store {

namespace {

// Keeps what the access decision needs beside the target, so a row can be judged after the query
// has been read to its end.
struct HashRow {
    DownloadTarget target;
    std::string note_id;
    bool is_template = false;
};

} // namespace

Result<std::vector<Attachment>> load_note_attachments(DbConnection& db, AuthUser const& user, std::string_view note_id)
{
    auto note = TRY(db.prepare("SELECT is_template FROM notes WHERE id = ?1"));
    TRY(note.bind(1, note_id));
    // Without this lookup a missing note would look like a note with no attachments, which is a
    // valid empty list.
    if (!TRY(note.step()))
        return api_message::NoteNotFound(note_id);
    bool is_template = TRY(note.boolean(0));

    // None and a missing note answer alike: a closed note is never a 403.
    if (!(is_template && policy::template_open(policy::TemplateRoute::NoteAttachments, user.role)) && !TRY(note_access(db, user, note_id)))
        return api_message::NoteNotFound(note_id);

    // Only the fixed column list is formatted into the SQL; the note id stays a bound parameter.
    auto rows = TRY(db.prepare(fmt::format("SELECT {} FROM attachments WHERE note_id = ?1 ORDER BY id", attachment_columns)));
    TRY(rows.bind(1, note_id));
    std::vector<AttachmentRow> attachments;
    while (TRY(rows.step()))
        attachments.push_back(TRY(read_attachment_row(rows)));
    return attachment_url(std::move(attachments));
}

Result<DownloadTarget> find_attachment(DbConnection& db, AuthUser const& user, std::int64_t attachment_id)
{
    // The column order is tied to the numbered reads below, so change both together.
    auto row = TRY(db.prepare(
        "SELECT a.rel_path, a.mime_type, a.filename, n.id, n.is_template, a.hash, a.size_bytes "
        "FROM attachments a JOIN notes n ON n.id = a.note_id WHERE a.id = ?1"));
    TRY(row.bind(1, attachment_id));
    if (!TRY(row.step()))
        return api_message::AttachmentNotFound(attachment_id);
    DownloadTarget target;
    target.rel_path = TRY(row.text(0));
    target.mime_type = TRY(row.text(1));
    target.filename = without_bidi_controls_in(TRY(row.optional_text(2)));
    auto note_id = TRY(row.text(3));
    bool is_template = TRY(row.boolean(4));
    target.hash = TRY(row.text(5));
    target.size_bytes = TRY(row.integer(6));

    if (!(is_template && policy::template_open(policy::TemplateRoute::DownloadById, user.role))) {
        auto access = TRY(note_access(db, user, note_id));
        // An empty result is a refusal, whereas a failed access query has already left through TRY
        // as its own error.
        if (!access)
            return api_message::AttachmentNotFound(attachment_id);
    }
    // The note's deleted flag is not consulted: its files stay readable.
    return target;
}

Result<DownloadTarget> find_attachment_by_hash(DbConnection& db, AuthUser const& user, std::string_view hash)
{
    // Several notes can hold the same content, so one hash may give several rows.
    auto statement = TRY(db.prepare(
        "SELECT a.rel_path, a.mime_type, a.filename, a.note_id, n.is_template, a.hash, a.size_bytes "
        "FROM attachments a JOIN notes n ON n.id = a.note_id WHERE a.hash = ?1"));
    TRY(statement.bind(1, hash));
    // Every row is fetched before any is judged: note_access runs its own
    // statements on the same connection.
    std::vector<HashRow> rows;
    while (TRY(statement.step())) {
        HashRow row;
        row.target.rel_path = TRY(statement.text(0));
        row.target.mime_type = TRY(statement.text(1));
        row.target.filename = TRY(statement.optional_text(2));
        row.note_id = TRY(statement.text(3));
        row.is_template = TRY(statement.boolean(4));
        row.target.hash = TRY(statement.text(5));
        row.target.size_bytes = TRY(statement.integer(6));
        rows.push_back(std::move(row));
    }
    // If the first row's note is closed to the caller and the second's is readable, the loop
    // passes over the first and returns the second.
    for (auto& row : rows) {
        if (row.is_template && policy::template_open(policy::TemplateRoute::DownloadByHash, user.role))
            return std::move(row.target);
        auto access = TRY(note_access(db, user, row.note_id));
        if (access)
            return std::move(row.target);
    }
    return api_message::AttachmentHashNotFound(hash);
}

Result<std::vector<std::string>> load_blob_paths(DbConnection& db)
{
    // Rows that share a blob give its path once.
    auto statement = TRY(db.prepare("SELECT DISTINCT rel_path FROM attachments"));
    std::vector<std::string> paths;
    while (TRY(statement.step()))
        paths.push_back(TRY(statement.text(0)));
    return paths;
}

} // namespace velmora::store
