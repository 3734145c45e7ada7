#include "enex_import/note_import.hpp"

#include "blob/pending_file.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "store/enex_import.hpp"
#include "velmora/common/unicode.hpp"
#include "velmora/enex/enml.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace velmora::enex_import {

namespace {

constexpr std::string_view untitled = "(untitled)";

// Log lines name the note by its guid, or by the id it is stored under,
// never by its title: titles carry patient names.
struct NoteLabel {
    std::optional<std::string> const& guid;
    std::string const& note_id;

    void warn_resource(std::size_t index, std::string const& problem) const
    {
        log::warn(log_target, "resource persist failed; skipping this attachment",
            { guid ? log::text("guid", *guid) : log::text("note_id", note_id), log::display("resource", std::to_string(index)),
                log::text("error", problem) });
    }
};

} // namespace

std::string hex_lower(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

Result<ImportedNote> import_enex_note(AppState const& state, enex::EnexNote const& note, std::vector<SpooledResource> spooled,
    std::int64_t notebook_id, std::string_view actor_user_id, bool is_template)
{
    store::ImportedNoteRow row;
    row.id = new_uuid_v4();
    NoteLabel const label { note.guid, row.id };

    enex::MediaMap media;
    std::vector<store::ImportedAttachment> attachments;
    for (auto& resource : spooled) {
        if (resource.problem) {
            label.warn_resource(resource.index, *resource.problem);
            continue;
        }
        if (!resource.file || resource.index >= note.resources.size())
            continue;
        auto const& read = note.resources[resource.index];
        // A later resource with the same bytes takes the link over.
        media.insert_or_assign(resource.md5, enex::MediaLink { fmt::format("media/{}", resource.file->sha256()), read.mime, read.file_name });
        attachments.push_back(store::ImportedAttachment { std::move(*resource.file), read.mime, read.file_name, resource.index });
    }

    row.body = enex::enml_to_markdown(note.content, media);
    auto trimmed = trim(note.title);
    row.title = trimmed.empty() ? std::string(untitled) : std::string(trimmed);
    row.notebook_id = notebook_id;
    row.body_path = row.id + ".md";
    row.created_at = note.created ? format_rfc3339(*note.created) : now_rfc3339();
    row.updated_at = note.updated ? format_rfc3339(*note.updated) : row.created_at;
    row.user_id = std::string(actor_user_id);
    row.is_template = is_template;
    row.evernote_guid = note.guid;
    row.tags = note.tags;

    auto body_file = blob::prepare_note_body(state.config->data_dir, row.id, row.body_path, row.body, blob::Flush::Later);
    if (!body_file)
        return std::move(body_file).error();
    auto refused = [&](store::ImportedAttachment const& attachment, std::string problem) { label.warn_resource(attachment.resource_index, problem); };
    auto db = state.db->lock();
    auto stored = TRY(store::insert_imported_note(*db, row, attachments, *body_file, refused));
    return ImportedNote { row.id, stored };
}

} // namespace velmora::enex_import
