#include "enex_import/note_import.hpp"

#include "blob/file_sync.hpp"
#include "blob/note_body.hpp"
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

Result<store::ImportedNote> prepare_enex_note(AppState const& state, enex::EnexNote const& note, std::vector<SpooledResource> spooled,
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

    // The tasks are follow-ups: they live on as checklist items of the body.
    row.body = enex::append_tasks(enex::enml_to_markdown(note.content, media), note.tasks);
    auto trimmed = trim(note.title);
    row.title = trimmed.empty() ? std::string(untitled) : std::string(trimmed);
    row.notebook_id = notebook_id;
    row.created_at = note.created ? format_rfc3339(*note.created) : now_rfc3339();
    row.updated_at = note.updated ? format_rfc3339(*note.updated) : row.created_at;
    row.user_id = std::string(actor_user_id);
    row.is_template = is_template;
    row.evernote_guid = note.guid;
    row.tags = note.tags;

    auto body_file = TRY(blob::NoteBodyFile::write(state.config->data_dir, row.id, row.body, blob::Flush::Later));
    return store::ImportedNote { std::move(row), std::move(attachments), std::move(body_file) };
}

std::vector<Result<std::size_t>> store_enex_group(AppState const& state, std::vector<store::ImportedNote>& notes)
{
    // One flush of the file system for the group's body files and blobs,
    // before any row names them and outside every lock.
    if (auto flushed = sync_file_system(state.config->data_dir); !flushed) {
        std::vector<Result<std::size_t>> failed;
        for (std::size_t i = 0; i < notes.size(); ++i)
            failed.push_back(flushed.error());
        return failed;
    }
    auto refused = [&](store::ImportedAttachment const& attachment, std::string problem) {
        for (auto const& note : notes) {
            for (auto const& candidate : note.attachments) {
                if (&candidate == &attachment) {
                    NoteLabel const label { note.row.evernote_guid, note.row.id };
                    label.warn_resource(attachment.resource_index, problem);
                    return;
                }
            }
        }
    };
    auto db = state.db->lock();
    return store::insert_imported_group(*db, notes, refused);
}

} // namespace velmora::enex_import
