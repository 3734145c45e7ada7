#include "enex_import/note_import.hpp"

#include "blob/file_sync.hpp"
#include "blob/note_body.hpp"
#include "core/api_messages.hpp"
#include "core/secure_random.hpp"
#include "core/text_bounds.hpp"
#include "core/time_format.hpp"
#include "db/data_dir.hpp"
#include "logging.hpp"
#include "store/enex_import.hpp"
#include "velmora/common/unicode.hpp"
#include "velmora/enex/enml.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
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

// `text` within `bound`; a cut adds `cut_text` to `cuts` once per kind.
std::string bounded(TextBound bound, std::string_view text, std::vector<std::string>& cuts, std::string cut_text)
{
    auto kept = cut_to_bound(bound, text);
    if (kept.size() < text.size() && std::find(cuts.begin(), cuts.end(), cut_text) == cuts.end())
        cuts.push_back(std::move(cut_text));
    return std::string(kept);
}

std::optional<std::string> bounded_file_name(std::optional<std::string> const& name, std::vector<std::string>& cuts)
{
    if (!name)
        return std::nullopt;
    auto const limit = bound_limit(TextBound::AttachmentFileName);
    return bounded(TextBound::AttachmentFileName, without_bidi_controls(*name), cuts, api_message::ImportFileNameCut(limit).detail());
}

} // namespace

Result<store::ImportedNote> prepare_enex_note(AppState const& state, enex::EnexNote const& note, std::vector<SpooledResource> spooled,
    std::int64_t notebook_id, std::string_view actor_user_id, bool is_template, std::vector<std::string>& cuts)
{
    store::ImportedNoteRow row;
    // Time-ordered: a group's notes go in at the end of the notes key and of
    // note_tags's, where random ids put each on its own page of indexes that
    // grow with the clinic (by the end of 100,000 notes a group of 400 wrote
    // some 800 pages more with random ids, and its commit slowed with them).
    row.id = new_uuid_v7();
    NoteLabel const label { note.guid, row.id };

    enex::MediaMap media;
    std::vector<store::ImportedAttachment> attachments;
    for (auto& resource : spooled) {
        if (resource.disk_full)
            return api_message::ChangeDiskFull();
        if (resource.problem) {
            label.warn_resource(resource.index, *resource.problem);
            continue;
        }
        if (!resource.file || resource.index >= note.resources.size())
            continue;
        auto const& read = note.resources[resource.index];
        auto file_name = bounded_file_name(read.file_name, cuts);
        // A later resource with the same bytes takes the link over.
        media.insert_or_assign(resource.md5, enex::MediaLink { fmt::format("media/{}", resource.file->sha256()), read.mime, file_name });
        attachments.push_back(store::ImportedAttachment { std::move(*resource.file), read.mime, std::move(file_name), resource.index });
    }

    // The tasks are follow-ups: they live on as checklist items of the body.
    row.body = enex::enml_to_markdown(note.content, media, note.tasks);
    auto trimmed = trim(note.title);
    row.title = trimmed.empty() ? std::string(untitled)
                                : std::string(trim(bounded(TextBound::NoteTitle, trimmed, cuts, api_message::ImportTitleCut(max_note_title_chars).detail())));
    row.notebook_id = notebook_id;
    row.created_at = note.created ? format_rfc3339(*note.created) : now_rfc3339();
    row.updated_at = note.updated ? format_rfc3339(*note.updated) : row.created_at;
    row.user_id = std::string(actor_user_id);
    row.is_template = is_template;
    row.evernote_guid = note.guid;
    row.tags.reserve(note.tags.size());
    for (auto const& tag : note.tags)
        row.tags.push_back(bounded(TextBound::TagName, tag, cuts, api_message::ImportTagCut(max_tag_name_chars).detail()));

    auto body_file = TRY(blob::NoteBodyFile::write(state.config->data_dir, row.id, row.body, blob::Flush::Later));
    return store::ImportedNote { std::move(row), std::move(attachments), std::move(body_file) };
}

Result<void> flush_enex_group_files(AppState const& state)
{
    return sync_file_system(state.config->data_dir);
}

std::vector<Result<std::size_t>> store_enex_group(AppState const& state, std::vector<store::ImportedNote>& notes, Result<void> const& flushed)
{
    // No row may name a file the flush did not reach.
    if (!flushed) {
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
