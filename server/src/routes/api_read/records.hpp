#pragma once
// The JSON records of dockets, notes and attachments that leave the server.
// The read routes and the write API answer with these very records, so their
// keys, key order and null rules live here and nowhere else.
//
// Every record writes one key per field, in declaration order, always
// present (an absent value is null); flags are booleans, true when the
// stored integer is not 0; timestamps are passed through as stored.
//
// Each record lists its fields once, in `visit_fields`; both writers walk
// that list: to_record() builds an ordered_json value, write_json_text()
// appends the same compact text straight to a string (a note body of 20 KB
// goes out about eight times faster than through ordered_json and dump).

#include "auth/access.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "http/reply.hpp"

#include <nlohmann/json.hpp>

#include <cassert>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora::api_read {

// One docket with its summary figures and the caller's permission.
struct Notebook {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> owner_user_id;
    std::optional<std::string> owner_display_name;
    std::optional<std::string> patient_canonical_key;
    std::optional<std::string> master_note_id;
    bool is_shared = false;
    std::string created_at;
    std::int64_t note_count = 0;
    Permission my_permission = Permission::Read;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("name", name);
        field("owner_user_id", owner_user_id);
        field("owner_display_name", owner_display_name);
        field("patient_canonical_key", patient_canonical_key);
        field("master_note_id", master_note_id);
        field("is_shared", is_shared);
        field("created_at", created_at);
        field("note_count", note_count);
        field("my_permission", permission_text(my_permission));
    }
    nlohmann::ordered_json to_record() const;
};

// One note without its body, for lists.
struct NoteListItem {
    std::string id;
    std::int64_t notebook_id = 0;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> created_by_user_id;
    bool is_template = false;
    bool is_shared = false;
    bool is_deleted = false;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("notebook_id", notebook_id);
        field("title", title);
        field("created_at", created_at);
        field("updated_at", updated_at);
        field("created_by_user_id", created_by_user_id);
        field("is_template", is_template);
        field("is_shared", is_shared);
        field("is_deleted", is_deleted);
    }
    nlohmann::ordered_json to_record() const;
};

// One full note: its body text and its tag names.
struct Note {
    std::string id;
    std::int64_t notebook_id = 0;
    std::string title;
    std::string body;
    std::string body_path; // as stored, never resolved
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> created_by_user_id;
    bool is_template = false;
    bool is_shared = false;
    bool is_deleted = false;
    std::vector<std::string> tags; // NOCASE order, as the database gave them

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("notebook_id", notebook_id);
        field("title", title);
        field("body", body);
        field("body_path", body_path);
        field("created_at", created_at);
        field("updated_at", updated_at);
        field("created_by_user_id", created_by_user_id);
        field("is_template", is_template);
        field("is_shared", is_shared);
        field("is_deleted", is_deleted);
        field("tags", tags);
    }
    nlohmann::ordered_json to_record() const;
};

// An attachment row as the lists read it; `rel_path` never leaves the server.
struct AttachmentRow {
    std::int64_t id = 0;
    std::string note_id;
    std::optional<std::string> filename;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::string hash;
};

// An attachment's metadata with the address to download it.
struct Attachment {
    std::int64_t id = 0;
    std::string note_id;
    std::optional<std::string> filename;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::string hash;
    std::string url;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("note_id", note_id);
        field("filename", filename);
        field("mime_type", mime_type);
        field("size_bytes", size_bytes);
        field("hash", hash);
        field("url", url);
    }
    nlohmann::ordered_json to_record() const;
};

// One page of a note list with the count of every match.
struct NotePage {
    std::vector<NoteListItem> notes;
    std::int64_t total = 0;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("notes", notes);
        field("total", total);
    }
    nlohmann::ordered_json to_record() const;
};

// "/api/attachments/{id}": the download route, /api prefix included.
std::string attachment_download_url(std::int64_t attachment_id);
// The rows of one query as records, in their order, each with its `url`.
std::vector<Attachment> attachment_url(std::vector<AttachmentRow> rows);

// ---- reading rows ----
// Column lists that the readers below expect, in this order. A column of
// another type than the record needs (NULL in a NOT NULL column) is a Db error.

// id, notebook_id, title, created_at, updated_at, created_by_user_id,
// is_template, is_shared, is_deleted
constexpr std::string_view note_list_columns
    = "id, notebook_id, title, created_at, updated_at, created_by_user_id, is_template, is_shared, is_deleted";
Result<NoteListItem> read_note_list_item(Statement const& row);

// The docket columns with the owner's name and the live-note count, ending in
// "LEFT JOIN users u ON u.id = nb.owner_user_id"; callers add their WHERE.
#define VELMORA_NOTEBOOK_COLUMNS                                                                            \
    "nb.id, nb.name, nb.owner_user_id, u.display_name, nb.patient_canonical_key, nb.master_note_id, "       \
    "nb.is_shared, nb.created_at, (SELECT COUNT(*) FROM notes n WHERE n.notebook_id = nb.id AND n.is_deleted = 0)"
#define VELMORA_NOTEBOOK_FROM "FROM notebooks nb LEFT JOIN users u ON u.id = nb.owner_user_id"
constexpr std::string_view notebook_select = "SELECT " VELMORA_NOTEBOOK_COLUMNS " " VELMORA_NOTEBOOK_FROM;
// The same with one more column after the nine (an expression over nb, u).
std::string notebook_select_with(std::string_view extra_column);
// The first nine fields from a row of `notebook_select`, with `permission`.
Result<Notebook> read_notebook(Statement const& row, Permission permission);

// id, note_id, filename, mime_type, size_bytes, hash
constexpr std::string_view attachment_columns = "id, note_id, filename, mime_type, size_bytes, hash";
Result<AttachmentRow> read_attachment_row(Statement const& row);

// ---- writing ----

// A type with a field list (the records above, SearchHit, TagCount, …).
template<class T>
concept RecordType = requires(T const& record) { record.visit_fields([](std::string_view, auto const&) { }); };

namespace json_text {

// `text` as a JSON string, byte for byte what to_compact writes: only '"',
// '\\' and characters below U+0020 are escaped, everything else is raw UTF-8.
void append_string(std::string& out, std::string_view text);

// A record's key and its colon. Keys are names written in this code (lower
// case, digits, '_'), never outside text: nothing in them needs escaping.
inline void append_key(std::string& out, std::string_view key)
{
    assert(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos);
    out += '"';
    out.append(key);
    out.append("\":", 2);
}

inline void append_value(std::string& out, std::int64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}
inline void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append_value(std::string& out, std::string_view value) { append_string(out, value); }
inline void append_value(std::string& out, std::string const& value) { append_string(out, value); }
inline void append_value(std::string& out, std::optional<std::string> const& value)
{
    if (value)
        append_string(out, *value);
    else
        out += "null";
}
inline void append_value(std::string& out, std::optional<std::int64_t> const& value)
{
    if (value)
        append_value(out, *value);
    else
        out += "null";
}
template<RecordType Record>
void append_value(std::string& out, Record const& record);
template<class Item>
void append_value(std::string& out, std::vector<Item> const& items)
{
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        append_value(out, items[i]);
    }
    out += ']';
}
template<RecordType Record>
void append_value(std::string& out, Record const& record)
{
    out += '{';
    bool first = true;
    record.visit_fields([&](std::string_view key, auto const& value) {
        if (!first)
            out += ',';
        first = false;
        append_key(out, key);
        append_value(out, value);
    });
    out += '}';
}

} // namespace json_text

// The compact JSON text of a record or a list of records.
template<class Value>
std::string to_json_text(Value const& value)
{
    std::string out;
    json_text::append_value(out, value);
    return out;
}

// The record as an ordered_json value, keys in declaration order.
template<RecordType Record>
nlohmann::ordered_json record_value(Record const& record);

namespace json_value {

inline nlohmann::ordered_json value_of(std::int64_t value) { return value; }
inline nlohmann::ordered_json value_of(bool value) { return value; }
inline nlohmann::ordered_json value_of(std::string_view value) { return std::string(value); }
inline nlohmann::ordered_json value_of(std::string const& value) { return value; }
inline nlohmann::ordered_json value_of(std::optional<std::string> const& value)
{
    if (!value)
        return nullptr;
    return *value;
}
inline nlohmann::ordered_json value_of(std::optional<std::int64_t> const& value)
{
    if (!value)
        return nullptr;
    return *value;
}
template<RecordType Record>
nlohmann::ordered_json value_of(Record const& record)
{
    return record_value(record);
}
template<class Item>
nlohmann::ordered_json value_of(std::vector<Item> const& items)
{
    auto array = nlohmann::ordered_json::array();
    for (auto const& item : items)
        array.push_back(value_of(item));
    return array;
}

} // namespace json_value

template<RecordType Record>
nlohmann::ordered_json record_value(Record const& record)
{
    auto object = nlohmann::ordered_json::object();
    record.visit_fields([&](std::string_view key, auto const& value) { object[std::string(key)] = json_value::value_of(value); });
    return object;
}

// A JSON array of records as a value, in the given order.
template<RecordType Record>
nlohmann::ordered_json record_array(std::vector<Record> const& records)
{
    return json_value::value_of(records);
}

// 200 application/json with the compact text of a record or a list of records.
template<class Value>
Reply record_reply(Value const& value)
{
    return json_reply(to_json_text(value));
}

// record_reply of a loaded value, or the reply of its error.
template<class Value>
Reply result_reply(Result<Value> const& result)
{
    if (!result)
        return error_reply(result.error());
    return record_reply(*result);
}

} // namespace velmora::api_read
