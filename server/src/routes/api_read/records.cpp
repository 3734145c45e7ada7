/*
 * Turns database rows into the records the API answers with, and writes their text as JSON
 * strings. The row readers take columns by position, so the column lists in the header and the
 * indexes used here have to change together; the first column that cannot be read ends a reader
 * with that error. Attachments take two steps, first a plain row and then a record with its
 * download address. Finished records leave either as JSON values through to_record or as text,
 * where append_string writes the strings.
 */
#include "routes/api_read/records.hpp"

#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace velmora::api_read {

nlohmann::ordered_json Notebook::to_record() const { return record_value(*this); }
nlohmann::ordered_json NoteListItem::to_record() const { return record_value(*this); }
nlohmann::ordered_json Note::to_record() const { return record_value(*this); }
nlohmann::ordered_json Attachment::to_record() const { return record_value(*this); }
nlohmann::ordered_json NotePage::to_record() const { return record_value(*this); }

namespace {

// The short escapes JSON has; every other byte below 0x20 is written \u00XX.
char short_escape(unsigned char byte)
{
    switch (byte) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

} // namespace

void json_text::append_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Marks where this string begins, so the fallback below can drop its partial output and leave
    // what the caller had already written.
    auto const start_size = out.size();
    out += '"';
    auto const* data = reinterpret_cast<std::uint8_t const*>(text.data());
    auto const length = static_cast<std::int32_t>(text.size());
    // Start of the bytes not yet copied; everything before it is already in `out`.
    std::int32_t plain_from = 0;
    // One pass: ASCII runs are copied as they are, escapes written in place,
    // and multi-byte sequences checked as they come.
    for (std::int32_t i = 0; i < length;) {
        auto byte = data[i];
        if (byte >= 0x80) {
            UChar32 code_point;
            // Moves `i` past the whole sequence and gives a negative value for a malformed one,
            // including one cut off by the end of the text.
            U8_NEXT(data, i, length, code_point);
            if (code_point < 0) {
                // Rare (SQLite hands back whatever bytes were stored): let the
                // one compact writer decide how invalid bytes are replaced.
                out.resize(start_size);
                out += to_compact(nlohmann::json(std::string(text)));
                return;
            }
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        // For a"b the quote is met at i = 1: "a" is copied, then \" is written, and the run
        // restarts at 2, leaving "b" for the append after the loop.
        out.append(text, static_cast<std::size_t>(plain_from), static_cast<std::size_t>(i - plain_from));
        out += '\\';
        if (auto escape = short_escape(byte)) {
            out += escape;
        } else {
            out += "u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
        plain_from = ++i;
    }
    // When the text ends in an escaped byte, the start equals the size and nothing is added.
    out.append(text, static_cast<std::size_t>(plain_from), text.size() - static_cast<std::size_t>(plain_from));
    out += '"';
}

std::string attachment_download_url(std::int64_t attachment_id)
{
    // The id is an integer, so the path needs no URL escaping.
    return fmt::format("/api/attachments/{}", attachment_id);
}

std::vector<Attachment> attachment_url(std::vector<AttachmentRow> rows)
{
    std::vector<Attachment> attachments;
    attachments.reserve(rows.size());
    for (auto& row : rows) {
        auto url = attachment_download_url(row.id);
        // Filled by position, so the order must follow Attachment's fields; swapping `hash` and
        // `url` would still compile.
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
    return item;
}

std::string notebook_select_with(std::string_view extra_column)
{
    // The extra expression is pasted in as SQL text, not bound as a value, and comes out at index
    // 9, which read_notebook leaves for the caller.
    return fmt::format("SELECT " VELMORA_NOTEBOOK_COLUMNS ", {} " VELMORA_NOTEBOOK_FROM, extra_column);
}

Result<Notebook> read_notebook(Statement const& row, Permission permission)
{
    Notebook notebook;
    notebook.id = TRY(row.integer(0));
    notebook.name = TRY(row.text(1));
    notebook.owner_user_id = TRY(row.optional_text(2));
    // The LEFT JOIN gives NULL here when no user matches the owner, so the docket is still read.
    notebook.owner_display_name = TRY(row.optional_text(3));
    notebook.patient_canonical_key = TRY(row.optional_text(4));
    notebook.master_note_id = TRY(row.optional_text(5));
    notebook.is_shared = TRY(row.boolean(6));
    notebook.created_at = TRY(row.text(7));
    notebook.note_count = TRY(row.integer(8));
    notebook.my_permission = permission;
    return notebook;
}

Result<AttachmentRow> read_attachment_row(Statement const& row)
{
    AttachmentRow attachment;
    attachment.id = TRY(row.integer(0));
    attachment.note_id = TRY(row.text(1));
    attachment.filename = TRY(row.optional_text(2));
    attachment.mime_type = TRY(row.text(3));
    attachment.size_bytes = TRY(row.integer(4));
    attachment.hash = TRY(row.text(5));
    return attachment;
}

} // namespace velmora::api_read
