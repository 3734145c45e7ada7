#include "enex_import/note_import.hpp"

#include "backup/file_io.hpp"
#include "blob/note_body.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "db/data_dir.hpp"
#include "enex_import/base64_chunks.hpp"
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

using Digest = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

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

struct StoredResource {
    store::ImportedAttachment attachment;
    std::string md5;
};

// The resource decoded into a blob upload, both digests taken in the same
// pass; nothing for a resource that decodes to no bytes; the problem text
// otherwise.
Result<std::optional<StoredResource>, std::string> store_resource(enex::EnexResource const& resource, std::size_t index,
    std::filesystem::path const& media_folder)
{
    std::error_code error;
    std::filesystem::create_directories(media_folder, error);
    if (error)
        return fmt::format("create media dir: {}", error.message());
    auto upload = blob::BlobUpload::begin(media_folder);
    if (!upload)
        return fmt::format("create attachment tempfile: {}", upload.error().message());

    Digest md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1)
        return std::string("create attachment tempfile: md5 digest unavailable");
    Base64Chunks decoder(resource.data);
    for (;;) {
        auto chunk = decoder.next(attachment_chunk_bytes);
        if (!chunk)
            return fmt::format("base64 decode: {}", chunk.error());
        if (chunk->empty())
            break;
        EVP_DigestUpdate(md5.get(), chunk->data(), chunk->size());
        if (auto written = upload->append(*chunk); !written)
            return fmt::format("write attachment chunk: {}", written.error().message());
    }
    if (upload->size() == 0)
        return std::optional<StoredResource>();
    if (auto flushed = upload->finish(blob::Flush::Later); !flushed)
        return fmt::format("flush attachment writer: {}", flushed.error().message());

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned length = 0;
    EVP_DigestFinal_ex(md5.get(), digest.data(), &length);
    StoredResource stored {
        store::ImportedAttachment { std::move(*upload), resource.mime, resource.file_name, index },
        hex_lower(std::string_view(reinterpret_cast<char const*>(digest.data()), length)),
    };
    return std::optional<StoredResource>(std::move(stored));
}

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

Result<store::ImportedNote> prepare_enex_note(AppState const& state, enex::EnexNote const& note, std::int64_t notebook_id,
    std::string_view actor_user_id, bool is_template)
{
    store::ImportedNoteRow row;
    row.id = new_uuid_v4();
    NoteLabel const label { note.guid, row.id };
    auto const media_folder = media_dir(state.config->data_dir);

    enex::MediaMap media;
    std::vector<store::ImportedAttachment> attachments;
    for (std::size_t index = 0; index < note.resources.size(); ++index) {
        auto const& resource = note.resources[index];
        if (is_blank_base64(resource.data))
            continue;
        auto stored = store_resource(resource, index, media_folder);
        if (!stored) {
            label.warn_resource(index, stored.error());
            continue;
        }
        if (!*stored)
            continue;
        auto& [attachment, md5] = **stored;
        // A later resource with the same bytes takes the link over.
        media.insert_or_assign(md5, enex::MediaLink { fmt::format("media/{}", attachment.upload.sha256()), resource.mime, resource.file_name });
        attachments.push_back(std::move(attachment));
    }

    row.body = enex::enml_to_markdown(note.content, media);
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
