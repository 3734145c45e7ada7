/*
 * Turns an export command's argument text into a filled call record in one forward pass. The three
 * public functions differ only in their key names and record reader; each goes through read_call,
 * which opens one cursor on the text and passes it by reference down the vault, notebook, note and
 * attachment readers. Each reader moves that shared cursor over its own object and fills a record
 * already placed in its parent. When read_call answers false, the half-filled call is dropped and
 * nullopt returned.
 */
#include "export/export_call.hpp"

#include "text/json_cursor.hpp"

#include <array>
#include <utility>

namespace velmora::export_ {

namespace {

// An index no member can have, so an unknown or repeated key lands in a switch's default case and
// is refused.
constexpr std::size_t no_member = static_cast<std::size_t>(-1);

// Each member of a record exactly once; the record's members are its
// fields' names, in any order.
template<std::size_t N>
class Members {
public:
    explicit Members(std::array<std::string_view, N> names)
        : m_names(names)
    {
    }
    // The index of `key` when it is a member not yet seen.
    std::optional<std::size_t> first_time(std::string_view key)
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (m_names[i] == key) {
                // A repeated key gets the same answer as an unknown one: the second "title" in
                // {"title": "a", "title": "b"} finds m_seen[0] set, so "b" never overwrites "a".
                if (m_seen[i])
                    return std::nullopt;
                m_seen[i] = true;
                return i;
            }
        }
        return std::nullopt;
    }
    bool all_seen() const
    {
        // Catches a missing member: a note without "attachments" leaves m_seen[2] false and is
        // refused, not read as a note with an empty list.
        for (bool const seen : m_seen)
            if (!seen)
                return false;
        return true;
    }

private:
    // A name's position here is its case number in the reader's switch, so the two must change
    // together.
    std::array<std::string_view, N> m_names;
    std::array<bool, N> m_seen {};
};

bool read_attachment(text::JsonCursor& json, ExportAttachment& attachment)
{
    Members<3> members({ "filename", "mime_type", "data_base64" });
    bool const read = json.object([&](std::string const& key) {
        switch (members.first_time(key).value_or(no_member)) {
        case 0:
            return json.string(attachment.filename);
        case 1:
            return json.string(attachment.mime_type);
        case 2:
            // Base64 has no escapes; one with an escape takes the ordinary road.
            return json.unescaped_string(attachment.data_base64);
        default:
            return false;
        }
    });
    return read && members.all_seen();
}

bool read_note(text::JsonCursor& json, ExportNote& note)
{
    Members<3> members({ "title", "body", "attachments" });
    bool const read = json.object([&](std::string const& key) {
        switch (members.first_time(key).value_or(no_member)) {
        case 0:
            return json.string(note.title);
        case 1:
            return json.string(note.body);
        case 2:
            // The element is added first and then filled in place. The reference stays good
            // because nothing else is added to this vector until read_attachment returns.
            return json.array([&] { return read_attachment(json, note.attachments.emplace_back()); });
        default:
            return false;
        }
    });
    return read && members.all_seen();
}

bool read_notebook(text::JsonCursor& json, ExportNotebook& notebook)
{
    Members<2> members({ "name", "notes" });
    bool const read = json.object([&](std::string const& key) {
        switch (members.first_time(key).value_or(no_member)) {
        case 0:
            return json.string(notebook.name);
        case 1:
            return json.array([&] { return read_note(json, notebook.notes.emplace_back()); });
        default:
            return false;
        }
    });
    return read && members.all_seen();
}

bool read_vault(text::JsonCursor& json, ExportVault& vault)
{
    Members<1> members({ "notebooks" });
    bool const read = json.object([&](std::string const& key) {
        // An empty optional compares unequal to 0, so unknown and repeated keys are refused here
        // without no_member.
        if (members.first_time(key) != 0)
            return false;
        return json.array([&] { return read_notebook(json, vault.notebooks.emplace_back()); });
    });
    return read && members.all_seen();
}

// {"<record key>": record, "<destination key>": text}, nothing after it.
template<class Record, class ReadRecord>
bool read_call(std::string_view text, std::string_view record_key, Record& record, ReadRecord&& read_record, std::string_view dest_key,
    std::string& dest)
{
    text::JsonCursor json(text);
    Members<2> members({ record_key, dest_key });
    bool const read = json.object([&](std::string const& key) {
        switch (members.first_time(key).value_or(no_member)) {
        case 0:
            return read_record(json, record);
        case 1:
            return json.string(dest);
        default:
            return false;
        }
    });
    return read && members.all_seen() && json.at_end();
}

} // namespace

std::optional<NoteExportCall> read_note_export_call(std::string_view text)
{
    NoteExportCall call;
    // A single note names its target file under "dest"; the other two calls name a folder under
    // "destDir".
    if (!read_call(text, "note", call.note, read_note, "dest", call.dest))
        return std::nullopt;
    return call;
}

std::optional<NotebookExportCall> read_notebook_export_call(std::string_view text)
{
    NotebookExportCall call;
    if (!read_call(text, "notebook", call.notebook, read_notebook, "destDir", call.dest_dir))
        return std::nullopt;
    return call;
}

std::optional<VaultExportCall> read_vault_export_call(std::string_view text)
{
    VaultExportCall call;
    if (!read_call(text, "vault", call.vault, read_vault, "destDir", call.dest_dir))
        return std::nullopt;
    return call;
}

} // namespace velmora::export_
