/*
 * Keeps a note's row, its full-text entry and its body file in step. The insert and the update
 * store the file's name, size and hash together with a preview, then refresh the full-text entry.
 * Both expect the caller to hold the transaction and to end it with commit_with_body.
 */
#include "store/note_bodies.hpp"

#include "store/note_tags.hpp"

namespace velmora::store {

// Both keep the note list's preview on the row: the body's first 300
// characters, as SQLite's substr counts them (never half a character), the
// body bound where it lies.
Result<void> insert_note_row(DbConnection& db, NoteRowValues const& row, blob::NoteBodyFile const& body_file)
{
    // ?7 is used twice, so the creator also stands as the last editor. A new note starts neither
    // shared nor deleted.
    TRY(db.execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id, updated_by_user_id, "
                   "is_template, is_shared, is_deleted, evernote_guid, body_size, body_sha256, preview) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, 0, 0, ?9, ?10, ?11, substr(?12, 1, 300))",
        row.id, row.notebook_id, row.title, body_file.name(), row.created_at, row.updated_at, row.created_by_user_id,
        std::int64_t(row.is_template ? 1 : 0), row.evernote_guid, body_file.size(), body_file.sha256(), InPlaceText { row.body }));
    // The full-text entry goes by rowid, not by the text id, so the rowid must be read before
    // another insert on this connection changes it.
    return sync_note_fts(db, db.last_insert_rowid(), row.title, row.body);
}

Result<void> replace_note_body(DbConnection& db, std::string_view note_id, std::int64_t rowid, std::string_view title,
    std::string const& body, blob::NoteBodyFile const& body_file)
{
    // The title and updated_at are not written here; `title` goes to the full-text entry alone.
    // `note_id` and `rowid` must name the same note.
    TRY(db.execute("UPDATE notes SET body_path = ?1, body_size = ?2, body_sha256 = ?3, preview = substr(?5, 1, 300) WHERE id = ?4",
        body_file.name(), body_file.size(), body_file.sha256(), note_id, InPlaceText { body }));
    return sync_note_fts(db, rowid, title, body);
}

Result<std::vector<std::string>> load_body_paths(DbConnection& db)
{
    auto statement = TRY(db.prepare("SELECT body_path FROM notes"));
    std::vector<std::string> paths;
    // One unreadable path fails the call, so a partial list is not taken for the full one.
    while (TRY(statement.step()))
        paths.push_back(TRY(statement.text(0)));
    return paths;
}

Result<std::optional<BodyRef>> load_body_ref(DbConnection& db, std::string_view note_id)
{
    auto statement = TRY(db.prepare("SELECT body_path, body_size, body_sha256 FROM notes WHERE id = ?1"));
    TRY(statement.bind_all(note_id));
    if (!TRY(statement.step()))
        return std::optional<BodyRef> {};
    // Size and hash may be NULL in the row, which leaves those parts of the check empty.
    return BodyRef { TRY(statement.text(0)), { TRY(statement.optional_integer(1)), TRY(statement.optional_text(2)) } };
}

Result<void> commit_with_body(Transaction& transaction, blob::NoteBodyFile& body_file)
{
    TRY(transaction.commit());
    // Keeping the file before the commit would leave one that no row names if the commit then
    // failed.
    body_file.keep();
    return {};
}

} // namespace velmora::store
