/*
 * Writes notes as Markdown files with their attachments in a media folder beside them, and decodes
 * the JSON form of the same payloads. A note's attachments go first, because write_attachments
 * reports which names had to change and relink_media needs that map to point the body's links at
 * the files really written. A single note then replaces the chosen file, while notebook and vault
 * exports go through export_notes, which takes free names and adds to one shared Counts. The first
 * failure ends an export and is returned through TRY.
 */
#include "export/markdown_export.hpp"
#include "text/path_text.hpp"

#include "export/file_names.hpp"
#include "fs/create_file.hpp"
#include "logging/log.hpp"
#include "shell/packed_files.hpp"
#include "text/os_error.hpp"

#include "velmora/common/base64.hpp"
#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace velmora::export_ {

namespace {

// relink_media looks for the same word in its own prefix "media/"; if the two differ, links no
// longer lead to the written files.
constexpr std::string_view media_folder = "media";
constexpr unsigned file_mode = 0666; // before the umask, as any new file

error::AppError os_text(std::error_code const& error) { return error::AppError::other(text::os_error_text(error)); }

// For messages only: a path may hold bytes that are not UTF-8, and the lossy text need not name
// the same file.
std::string display(std::filesystem::path const& path) { return lossy_utf8(text::path_utf8(path)); }

error::AppError not_plain_text(std::filesystem::path const& folder, std::filesystem::path const& parent)
{
    return error::AppError::other(fmt::format("export folder {} is not a plain folder inside {}", display(folder), display(parent)));
}

Result<void, error::AppError> create_folders(std::filesystem::path const& folder)
{
    // A bare "note.md" has an empty parent path, which means the current folder. There is nothing
    // to make, so this counts as success.
    if (folder.empty())
        return {};
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure)
        return os_text(failure);
    return {};
}

// A folder of ours inside `parent`: made when missing, refused when it is a
// link or a file, so nothing is written through it.
Result<std::filesystem::path, error::AppError> plain_folder(std::filesystem::path const& parent, std::string const& child)
{
    auto const folder = parent / text::path_of(child);
    // This call also makes the folder when it is missing. Its answer has three outcomes: a system
    // error, a refusal, or a real folder whose path is returned.
    auto const check = fs::plain_folder_inside(parent, child);
    if (!check)
        return os_text(check.error());
    if (*check != fs::FolderCheck::Plain)
        return not_plain_text(folder, parent);
    return folder;
}

// Writes `bytes` as a new file under the first free numbered form of
// `name`; a name taken between the look and the create (another export
// into the same folder) moves on to the next one. Answers the name used.
Result<std::string, error::AppError> write_unique(std::filesystem::path const& dir, std::string const& name, std::string_view bytes)
{
    // With "a.png" and "a-2.png" already there, n = 1 and n = 2 are passed over and the bytes go
    // to "a-3.png".
    for (std::size_t n = 1;; ++n) {
        auto candidate = numbered_name(name, n);
        // Whatever stands there, a link included, without following it.
        std::error_code failure;
        // This look only spares needless create attempts; the exclusive create in write_new
        // decides. When the look itself fails, the create is tried anyway and reports its own
        // error.
        auto const status = std::filesystem::symlink_status(dir / text::path_of(candidate), failure);
        if (!failure && status.type() != std::filesystem::file_type::not_found)
            continue;
        auto written = fs::write_new(dir, candidate, bytes, file_mode);
        if (written)
            return candidate;
        // Only a taken name is worth another number. An error such as a missing permission would
        // come back for each candidate and the loop would not end.
        if (written.error() != std::errc::file_exists)
            return os_text(written.error());
    }
}

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view name)
{
    std::string out;
    // Works byte by byte, and unsigned, so a byte above 0x7F gives two hex digits and no minus
    // sign: "a b.png" becomes "a%20b.png" and "é" becomes "%C3%A9". A ")" is encoded too, so a new
    // name cannot end its link early.
    for (unsigned char const c : name) {
        if (unreserved(c))
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Where a link's target ends: the characters the interface always escapes
// in a target, and what ends a Markdown or HTML link.
std::size_t target_end(std::string_view body, std::size_t start)
{
    std::size_t offset = start;
    while (offset < body.size()) {
        char const c = body[offset];
        if (c == ')' || c == '"' || c == '<' || c == '>' || c == '#' || c == '?')
            break;
        // A blank ends the target, so a name with a space is found through its "%20" spelling.
        auto const blank = white_space_length_at(body, offset);
        if (blank > 0)
            break;
        // Steps over whole characters, so the white space test is not asked in the middle of a
        // multi-byte one.
        offset += decode_char(body, offset).length;
    }
    return offset;
}

// Characters that may not stand right before "media/" in a link of ours: a
// longer word or another folder's media.
bool continues_word(char c)
{
    // Leaves "multimedia/a.png" and "old/media/a.png" alone, while "(media/a.png" counts as a
    // link.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/' || c == '%';
}

} // namespace

Result<ExportAttachment, DecodeError> read_export_attachment(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "ExportAttachment", { "filename", "mime_type", "data_base64" }));
    auto filename = TRY(reader.required_string("filename"));
    auto mime_type = TRY(reader.required_string("mime_type"));
    // Taken as a pointer into the tree instead of a string from the reader, because the record
    // keeps only a view: a view of a local copy would dangle once this function returns.
    auto const* data = reader.member("data_base64");
    if (!data || !data->is_string())
        TRY(reader.required_string("data_base64")); // words the complaint
    return ExportAttachment { std::move(filename), std::move(mime_type), data->get_ref<std::string const&>() };
}

Result<ExportNote, DecodeError> read_export_note(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "ExportNote", { "title", "body", "attachments" }));
    // Braced initialisers run from left to right, so when several members are bad the complaint is
    // about the first in this order.
    return ExportNote { TRY(reader.required_string("title")), TRY(reader.required_string("body")),
        TRY(reader.required_list("attachments", read_export_attachment)) };
}

Result<ExportNotebook, DecodeError> read_export_notebook(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "ExportNotebook", { "name", "notes" }));
    return ExportNotebook { TRY(reader.required_string("name")), TRY(reader.required_list("notes", read_export_note)) };
}

Result<ExportVault, DecodeError> read_export_vault(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "ExportVault", { "notebooks" }));
    return ExportVault { TRY(reader.required_list("notebooks", read_export_notebook)) };
}

nlohmann::ordered_json to_json(NotebookExportSummary const& summary)
{
    nlohmann::ordered_json json;
    json["destination"] = summary.destination;
    json["kind"] = "markdown_folder";
    json["notes_exported"] = summary.notes_exported;
    json["attachments_copied"] = summary.attachments_copied;
    return json;
}

nlohmann::ordered_json to_json(VaultExportSummary const& summary)
{
    nlohmann::ordered_json json;
    json["destination"] = summary.destination;
    json["notes_exported"] = summary.notes_exported;
    json["attachments_copied"] = summary.attachments_copied;
    return json;
}

Result<WrittenAttachments, error::AppError> write_attachments(std::filesystem::path const& media_dir, std::vector<ExportAttachment> const& attachments)
{
    WrittenAttachments written;
    if (attachments.empty())
        return written;
    // Stays empty until an attachment has decoded, so bad Base64 in the first one leaves no media
    // folder behind. Later attachments reuse the checked folder.
    std::optional<std::filesystem::path> folder;
    for (auto const& attachment : attachments) {
        // The decoded bytes live for one turn of the loop, so at most one decoded attachment is
        // held at a time.
        auto const bytes = base64_decode_strict(attachment.data_base64);
        if (!bytes)
            return error::AppError::other(fmt::format("attachment {}: base64 decode: {}", attachment.filename, bytes.error()));
        if (!folder) {
            // plain_folder makes a single level only, so the parent must exist before it is
            // called.
            TRY(create_folders(media_dir.parent_path()));
            folder = TRY(plain_folder(media_dir.parent_path(), text::path_utf8(media_dir.filename())));
        }
        auto const name = TRY(write_unique(*folder, safe_filename(attachment.filename),
            std::string_view(reinterpret_cast<char const*>(bytes->data()), bytes->size())));
        // Compared with the name as received, so a name changed by safe_filename ("a:b.png" to
        // "a_b.png") is recorded as well as a numbered one.
        if (name != attachment.filename)
            written.renamed.emplace(attachment.filename, name);
        ++written.count;
    }
    return written;
}

std::string relink_media(std::string_view body, std::map<std::string, std::string> const& renamed)
{
    if (renamed.empty())
        return std::string(body);
    // The spelling as written is tried before the decoded one, so a file really named "a%20b.png"
    // is matched before "a b.png". The pointer leads into `renamed`, which stays unchanged
    // throughout.
    auto const new_name = [&](std::string_view target) -> std::string const* {
        auto found = renamed.find(std::string(target));
        if (found == renamed.end())
            found = renamed.find(shell::percent_decode(target));
        return found == renamed.end() ? nullptr : &found->second;
    };
    constexpr std::string_view prefix = "media/";
    std::string out;
    out.reserve(body.size());
    // Everything in `body` before this offset is already in `out`, either as it was or with a new
    // name.
    std::size_t copied = 0;
    for (auto at = body.find(prefix); at != std::string_view::npos; at = body.find(prefix, at + 1)) {
        // The first test skips a "media/" that lies inside a target already replaced; copying from
        // there would repeat text.
        if (at < copied || (at > 0 && continues_word(body[at - 1])))
            continue;
        auto const start = at + prefix.size();
        auto const end = target_end(body, start);
        auto target = body.substr(start, end - start);
        auto const* name = new_name(target);
        if (!name) {
            // A single-quoted attribute: the quote is not part of the name.
            auto const unquoted = target.substr(0, target.find_last_not_of('\'') + 1);
            // For src='media/a.png' the target comes out as "a.png'". The full form was tried
            // first, so a name that does end in a quote wins; otherwise the shorter target leaves
            // the quote in the body to be copied later.
            if (unquoted.size() < target.size() && (name = new_name(unquoted)))
                target = unquoted;
        }
        if (!name)
            continue;
        // Copies up to `start`, so "media/" itself is kept. For "![x](media/a.png)" with a.png
        // renamed to a-2.png, `start` is 11 and `copied` becomes 16, which gives
        // "![x](media/a-2.png)".
        out.append(body.substr(copied, start - copied));
        out += percent_encode(*name);
        copied = start + target.size();
    }
    out.append(body.substr(copied));
    return out;
}

Result<NoteExportSummary, error::AppError> export_note_markdown(ExportNote const& note, std::string const& dest)
{
    std::filesystem::path const path = text::path_of(dest);
    auto const parent = path.parent_path();
    TRY(create_folders(parent));
    // Done before the note file is touched: if an attachment fails, the file already at `path`
    // keeps its old content.
    auto const written = TRY(write_attachments(parent / media_folder, note.attachments));
    // The user chose this file: it is replaced.
    auto replaced = fs::replace(path, relink_media(note.body, written.renamed), file_mode);
    if (!replaced)
        return os_text(replaced.error());
    VELMORA_LOG(logging::Level::Info, logging::targets::export_, "single-note markdown export: {} attachments -> {}", written.count, dest);
    return NoteExportSummary { dest, "markdown" };
}

namespace {

struct Counts {
    std::uint64_t notes = 0;
    std::uint64_t attachments = 0;
};

// A docket's notes into `folder`, each beside the others, none replacing a file.
Result<void, error::AppError> export_notes(std::filesystem::path const& folder, std::vector<ExportNote> const& notes, Counts& counts)
{
    for (auto const& note : notes) {
        // The notes of a folder share one media folder, but each has its own map of new names. If
        // two notes each bring an "a.png", the second is written as "a-2.png" and only the second
        // note's links change.
        auto const written = TRY(write_attachments(folder / media_folder, note.attachments));
        counts.attachments += written.count;
        // The ending is added after safe_filename, so the length limit applies to the title alone.
        // Two notes titled "Plan" become "Plan.md" and "Plan-2.md".
        TRY(write_unique(folder, safe_filename(note.title) + ".md", relink_media(note.body, written.renamed)));
        ++counts.notes;
    }
    return {};
}

} // namespace

Result<NotebookExportSummary, error::AppError> export_notebook_markdown(ExportNotebook const& notebook, std::string const& dest_dir)
{
    std::filesystem::path const folder = text::path_of(dest_dir);
    TRY(create_folders(folder));
    Counts counts;
    TRY(export_notes(folder, notebook.notes, counts));
    VELMORA_LOG(logging::Level::Info, logging::targets::export_, "notebook markdown export: {} notes, {} attachments -> {}", counts.notes, counts.attachments, dest_dir);
    return NotebookExportSummary { dest_dir, counts.notes, counts.attachments };
}

Result<VaultExportSummary, error::AppError> export_vault_markdown(ExportVault const& vault, std::string const& dest_dir)
{
    std::filesystem::path const folder = text::path_of(dest_dir);
    // The user's own choice of folder is not put through plain_folder; that check is for the names
    // below it, which come from the payload.
    TRY(create_folders(folder));
    Counts counts;
    for (auto const& notebook : vault.notebooks) {
        // Dockets whose names sanitise alike share one folder.
        auto const notebook_folder = TRY(plain_folder(folder, safe_filename(notebook.name)));
        // "A/B" and "A:B" both become the folder "A_B"; the numbering in write_unique keeps their
        // notes apart there.
        TRY(export_notes(notebook_folder, notebook.notes, counts));
    }
    VELMORA_LOG(logging::Level::Info, logging::targets::export_, "vault markdown export: {} notebooks, {} notes, {} attachments -> {}", vault.notebooks.size(),
        counts.notes, counts.attachments, dest_dir);
    return VaultExportSummary { dest_dir, counts.notes, counts.attachments };
}

} // namespace velmora::export_
