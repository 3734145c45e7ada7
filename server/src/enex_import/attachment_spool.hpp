#pragma once
// An ENEX note's attachments on their way to the blob store while the full
// reader walks the note: each resource's base64 `data` is decoded as it
// arrives, hashed (MD5 for the ENML's media references, SHA-256 by the
// blob store) and written to a temporary file in the media folder, so that
// no attachment is ever held in memory whatever its size.

#include "blob/blob_upload.hpp"
#include "enex_import/base64_chunks.hpp"
#include "velmora/enex/reader.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

struct evp_md_ctx_st;

namespace velmora::enex_import {

// Attachments stored per imported note; further ones are skipped and named
// in the import's report. A note's rows commit in one transaction that
// holds the writer, so a note of a hundred thousand tiny attachments would
// hold every other user's edits for seconds; real notes stay far below.
constexpr std::size_t max_note_attachments = 1000;

// One resource of a note as it was spooled.
struct SpooledResource {
    std::size_t index = 0;                // its place in the note's resources
    std::optional<blob::BlobUpload> file; // the decoded bytes, finished, not yet installed
    std::string md5;                      // lower-case hex, with the file
    // Set when the attachment cannot be stored ("base64 decode: …",
    // "write attachment chunk: …"): it is skipped with a warning. Neither
    // file nor problem: blank data, or data that decodes to nothing,
    // skipped silently.
    std::optional<std::string> problem;
    // The problem was a full disk: the note is refused whole rather than
    // stored without the attachments its text names.
    bool disk_full = false;
};

class AttachmentSpool final : public enex::ResourceDataSink {
public:
    // `written` is called after each piece written to a file: a long
    // attachment is read for a while without a note to report.
    explicit AttachmentSpool(std::filesystem::path media_folder, std::function<void()> written = {});
    ~AttachmentSpool() override;

    void begin_resource(std::size_t index) override;
    void data(std::string_view piece) override;
    void end_resource() override;
    void drop_note() override;

    // The resources spooled for the note just delivered, in order; the
    // spool starts afresh for the next note.
    std::vector<SpooledResource> take_note();
    // How many resources of that note came past max_note_attachments and
    // were not spooled (read before take_note()).
    std::size_t skipped() const { return m_skipped; }

private:
    struct Open;
    void fail(std::string problem, std::error_code error = {});
    void write_decoded();

    std::filesystem::path m_media_folder;
    std::function<void()> m_written;
    std::unique_ptr<Open> m_open; // the resource being read
    std::vector<SpooledResource> m_done;
    std::size_t m_begun = 0;
    std::size_t m_skipped = 0;
};

} // namespace velmora::enex_import
