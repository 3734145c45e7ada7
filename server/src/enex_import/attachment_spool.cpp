/*
 * Turns a note's attachments, pushed in as base64 pieces, into finished temporary files with their
 * MD5. A resource runs through begin_resource, data as often as needed, then end_resource; its
 * state between these calls sits in m_open. Ended resources gather in m_done until take_note hands
 * them over or drop_note discards them. A failure is recorded on its own resource and does not
 * stop the ones after it.
 */
#include "enex_import/attachment_spool.hpp"

#include "core/disk_full.hpp"
#include "enex_import/note_import.hpp"
#include "velmora/common/ascii.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

namespace velmora::enex_import {

struct AttachmentSpool::Open {
    SpooledResource resource;
    Base64Chunks decoder;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md5 { nullptr, EVP_MD_CTX_free };
    bool seen_data = false; // a byte that is not a blank
};

AttachmentSpool::AttachmentSpool(std::filesystem::path media_folder, std::function<void()> written)
    : m_media_folder(std::move(media_folder))
    , m_written(std::move(written))
{
}

AttachmentSpool::~AttachmentSpool() = default;

void AttachmentSpool::begin_resource(std::size_t index)
{
    // The count includes the resource now starting, so number 1000 is still spooled and number
    // 1001 is the first one skipped. With m_open null, data and end_resource then do nothing for
    // it.
    if (++m_begun > max_note_attachments) {
        // Not even a temporary file: its data passes by unread.
        m_open.reset();
        ++m_skipped;
        return;
    }
    m_open = std::make_unique<Open>();
    m_open->resource.index = index;
}

// Leaves m_open in place: later pieces are ignored because a problem is set, yet end_resource
// still lists the resource.
void AttachmentSpool::fail(std::string problem, std::error_code error)
{
    m_open->resource.problem = std::move(problem);
    m_open->resource.disk_full = is_disk_full(error);
    m_open->resource.file.reset(); // removes the temporary file
}

void AttachmentSpool::data(std::string_view piece)
{
    if (!m_open || m_open->resource.problem)
        return;
    auto& open = *m_open;
    if (!open.seen_data) {
        // Blank data is no attachment: no file is made for it.
        if (is_blank_base64(piece))
            return;
        open.seen_data = true;
        std::error_code error;
        std::filesystem::create_directories(m_media_folder, error);
        if (error)
            return fail(fmt::format("create media dir: {}", error.message()), error);
        auto file = blob::BlobUpload::begin(m_media_folder);
        if (!file)
            return fail(fmt::format("create attachment tempfile: {}", file.error().message()), file.error());
        open.resource.file.emplace(std::move(*file));
        open.md5.reset(EVP_MD_CTX_new());
        if (!open.md5 || EVP_DigestInit_ex(open.md5.get(), EVP_md5(), nullptr) != 1)
            return fail("create attachment tempfile: md5 digest unavailable");
    }
    open.decoder.feed(piece);
    write_decoded();
}

// Drains the decoder until it returns an empty chunk, because the next feed replaces the piece and
// would drop whatever was left unread. An incomplete quad stays in the decoder for the next piece
// to complete.
void AttachmentSpool::write_decoded()
{
    auto& open = *m_open;
    for (;;) {
        auto chunk = open.decoder.next(attachment_chunk_bytes);
        if (!chunk)
            return fail(fmt::format("base64 decode: {}", chunk.error()));
        if (chunk->empty())
            return;
        EVP_DigestUpdate(open.md5.get(), chunk->data(), chunk->size());
        if (auto written = open.resource.file->append(*chunk); !written)
            return fail(fmt::format("write attachment chunk: {}", written.error().message()), written.error());
        if (m_written)
            m_written();
    }
}

void AttachmentSpool::end_resource()
{
    if (!m_open)
        return;
    auto& open = *m_open;
    if (!open.resource.problem && open.resource.file) {
        // Checked before the digest is taken: data that ends inside a quad, say after five
        // symbols, has already written three bytes, and fail must discard that file.
        if (auto finished = open.decoder.finish(); !finished) {
            fail(fmt::format("base64 decode: {}", finished.error()));
        } else if (open.resource.file->size() == 0) {
            open.resource.file.reset();
        } else if (auto flushed = open.resource.file->finish(blob::Flush::Later); !flushed) {
            fail(fmt::format("flush attachment writer: {}", flushed.error().message()), flushed.error());
        } else {
            std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
            unsigned length = 0;
            EVP_DigestFinal_ex(open.md5.get(), digest.data(), &length);
            open.resource.md5 = hex_lower(std::string_view(reinterpret_cast<char const*>(digest.data()), length));
        }
    }
    // Resources with a problem or without a file are listed too.
    m_done.push_back(std::move(open.resource));
    m_open.reset();
}

void AttachmentSpool::drop_note()
{
    m_open.reset();
    m_done.clear();
    m_begun = 0;
    m_skipped = 0;
}

std::vector<SpooledResource> AttachmentSpool::take_note()
{
    m_open.reset();
    m_begun = 0;
    m_skipped = 0;
    // The exchange guarantees an empty m_done for the next note, which a plain move would not
    // promise.
    return std::exchange(m_done, {});
}

} // namespace velmora::enex_import
