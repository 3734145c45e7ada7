#pragma once
// The JSON records of dockets, notes and attachments that leave the server,
// with one row reader each. The read routes and the write API answer with
// these very records, so their keys, key order and null rules live here and
// nowhere else.
//
// Every record writes one key per field, in declaration order, always
// present (an absent value is null); flags are booleans, true when the
// stored integer is not 0; timestamps are passed through as stored.
//
// Each record lists its fields once, in `visit_fields`; both writers walk
// that list: to_record() builds an ordered_json value, write_json_text()
// appends the same compact text straight to a string (a note body of 20 KB
// goes out about eight times faster than through ordered_json and dump).

#include "auth/policy.hpp"
#include "core/record_json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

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
    // The start of the body as stored (at most 300 characters, note_list_columns),
    // for the list's cards; "" for an empty body.
    std::string preview;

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
        field("preview", preview);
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
    // Who made the current version (updated_at); null for rows from before
    // it was kept and for a user since removed.
    std::optional<std::string> updated_by_display_name;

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
        field("updated_by_display_name", updated_by_display_name);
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
// is_template, is_shared, is_deleted, preview. The preview is kept on the
// row with each body version, so a list reads no body file: its first 300
// characters (two card lines with room for the markup the client strips).
constexpr std::string_view note_list_columns
    = "id, notebook_id, title, created_at, updated_at, created_by_user_id, is_template, is_shared, is_deleted, preview";
Result<NoteListItem> read_note_list_item(Statement const& row);

// id, notebook_id, title, body_path, created_at, updated_at,
// created_by_user_id, is_template, is_shared, is_deleted, the display name
// of the user who made the current version; read from `notes` unaliased
// (named by the table, so a statement may join tables of the same columns).
constexpr std::string_view note_columns
    = "notes.id, notes.notebook_id, notes.title, notes.body_path, notes.created_at, notes.updated_at, notes.created_by_user_id, "
      "notes.is_template, notes.is_shared, notes.is_deleted, (SELECT display_name FROM users WHERE users.id = notes.updated_by_user_id)";
// The note's row with `body` and `tags` left empty.
Result<Note> read_note(Statement const& row);

// The docket columns with the owner's name and the live-note count (kept by
// triggers on notes; a docket without a count row never had a live note), ending in
// "LEFT JOIN users u ON u.id = nb.owner_user_id"; callers add their WHERE.
#define VELMORA_NOTEBOOK_COLUMNS                                                                            \
    "nb.id, nb.name, nb.owner_user_id, u.display_name, nb.patient_canonical_key, nb.master_note_id, "       \
    "nb.is_shared, nb.created_at, "                                                                    \
    "COALESCE((SELECT c.n FROM notebook_note_counts c WHERE c.notebook_id = nb.id), 0)"
#define VELMORA_NOTEBOOK_FROM "FROM notebooks nb LEFT JOIN users u ON u.id = nb.owner_user_id"
constexpr std::string_view notebook_select = "SELECT " VELMORA_NOTEBOOK_COLUMNS " " VELMORA_NOTEBOOK_FROM;
// The same with one more column after the nine (an expression over nb, u).
std::string notebook_select_with(std::string_view extra_column);
// The first nine fields from a row of `notebook_select`, with `permission`.
Result<Notebook> read_notebook(Statement const& row, Permission permission);

// id, note_id, filename, mime_type, size_bytes, hash
constexpr std::string_view attachment_columns = "id, note_id, filename, mime_type, size_bytes, hash";
Result<AttachmentRow> read_attachment_row(Statement const& row);

} // namespace velmora::store
