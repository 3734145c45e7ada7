/*
 * Turns database rows into the records the server answers with, and those records into JSON. Each
 * reader takes a statement already stepped onto a row and picks its columns by position, so the
 * column lists in the header and the indexes here must change together. The first column that
 * fails to read ends the reader with that error, and no partly filled record is returned.
 * Attachments take one more step, from stored row to a record with its download address.
 */
#include "store/records.hpp"

#include "core/text_bounds.hpp"

#include <fmt/format.h>

namespace velmora::store {

nlohmann::ordered_json Notebook::to_record() const { return record_value(*this); }
nlohmann::ordered_json NoteListItem::to_record() const { return record_value(*this); }
nlohmann::ordered_json Note::to_record() const { return record_value(*this); }
nlohmann::ordered_json Attachment::to_record() const { return record_value(*this); }
nlohmann::ordered_json NotePage::to_record() const { return record_value(*this); }

std::string attachment_download_url(std::int64_t attachment_id)
{
    return fmt::format("/api/attachments/{}", attachment_id);
}

std::vector<Attachment> attachment_url(std::vector<AttachmentRow> rows)
{
    std::vector<Attachment> attachments;
    attachments.reserve(rows.size());
    // The rows were taken by value, so their strings are moved out rather than copied.
    for (auto& row : rows) {
        auto url = attachment_download_url(row.id);
        attachments.push_back(Attachment {
            row.id, std::move(row.note_id), std::move(row.filename), std::move(row.mime_type),
            row.size_bytes, std::move(row.hash), std::move(url) });
    }
    return attachments;
}

Result<NoteListItem> read_note_list_item(Statement const& row)
{
    NoteListItem item;
    item.id = TRY(row.text(0));
    item.notebook_id = TRY(row.integer(1));
    item.title = TRY(row.text(2));
    item.created_at = TRY(row.text(3));
    item.updated_at = TRY(row.text(4));
    item.created_by_user_id = TRY(row.optional_text(5));
    item.is_template = TRY(row.boolean(6));
    item.is_shared = TRY(row.boolean(7));
    item.is_deleted = TRY(row.boolean(8));
    // A NULL preview becomes "", so the record's key always holds a string.
    item.preview = TRY(row.optional_text(9)).value_or("");
    return item;
}

Result<Note> read_note(Statement const& row)
{
    Note note;
    note.id = TRY(row.text(0));
    note.notebook_id = TRY(row.integer(1));
    note.title = TRY(row.text(2));
    note.body_path = TRY(row.text(3));
    note.created_at = TRY(row.text(4));
    note.updated_at = TRY(row.text(5));
    note.created_by_user_id = TRY(row.optional_text(6));
    note.is_template = TRY(row.boolean(7));
    note.is_shared = TRY(row.boolean(8));
    note.is_deleted = TRY(row.boolean(9));
    // Index 10 is the last of note_columns; load_note_row counts on 11 columns and reads its own
    // from there, so a column added here must raise note_column_count too.
    note.updated_by_display_name = TRY(row.optional_text(10));
    return note;
}

// The macros are string literals that join into one format string, so a brace added to either
// would be taken as a placeholder. The extra column lands at index 9, which read_notebook leaves
// to its caller.
std::string notebook_select_with(std::string_view extra_column)
{
    return fmt::format("SELECT " VELMORA_NOTEBOOK_COLUMNS ", {} " VELMORA_NOTEBOOK_FROM, extra_column);
}

Result<Notebook> read_notebook(Statement const& row, Permission permission)
{
    Notebook notebook;
    notebook.id = TRY(row.integer(0));
    notebook.name = TRY(row.text(1));
    notebook.owner_user_id = TRY(row.optional_text(2));
    notebook.owner_display_name = TRY(row.optional_text(3));
    notebook.patient_canonical_key = TRY(row.optional_text(4));
    notebook.master_note_id = TRY(row.optional_text(5));
    notebook.is_shared = TRY(row.boolean(6));
    notebook.created_at = TRY(row.text(7));
    notebook.note_count = TRY(row.integer(8));
    // The permission comes from the caller, since no column of the row holds it.
    notebook.my_permission = permission;
    return notebook;
}

Result<AttachmentRow> read_attachment_row(Statement const& row)
{
    AttachmentRow attachment;
    attachment.id = TRY(row.integer(0));
    attachment.note_id = TRY(row.text(1));
    // Names stored before bidirectional controls were taken out show without them.
    attachment.filename = without_bidi_controls_in(TRY(row.optional_text(2)));
    attachment.mime_type = TRY(row.text(3));
    attachment.size_bytes = TRY(row.integer(4));
    attachment.hash = TRY(row.text(5));
    return attachment;
}

} // namespace velmora::store
