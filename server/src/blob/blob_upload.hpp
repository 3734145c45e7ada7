#pragma once
// Attachment blobs in <data_dir>/media: one file per distinct content, named
// by the lower-case hex SHA-256 of its bytes. An upload streams into a
// temporary file there, hashed while it is written, and is put in place by
// one rename, so no partial file ever carries a blob's name.
//
// media_lock() guards the reference rule: the step that finds a blob present
// (or renames it into place) holds it until its attachments row is
// committed, and a step that counts a blob's rows holds it through the
// unlink, so a file is never removed under a new row. Take it inside a
// database write step (database lock first, then this one), never across a
// co_await.

#include "blob/fd_write.hpp"
#include "blob/spool_file.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::blob {

std::mutex& media_lock();

enum class BlobInstall { Present, Placed };

// Uploads wait in the media folder under this prefix until they are put in
// place; the start-up sweep removes what a crash left.
constexpr std::string_view temporary_blob_prefix = ".tmp-";

// Forgets which blobs were verified: a restore brought a new media folder.
void forget_verified_blobs();

// Reads the blob at `path` whole and tells whether its SHA-256 is `sha256`.
// A blob found not to be is no longer trusted: the next upload of the same
// bytes hashes it again and puts itself in its place. Blocking.
bool blob_content_matches(std::filesystem::path const& path, std::string const& sha256);

class BlobUpload {
public:
    // Creates the media folder when missing and a fresh temporary spool in
    // it (".tmp-…", hashing).
    static Result<BlobUpload, std::error_code> begin(std::filesystem::path media_folder);
    // The spool an upload is read into before it becomes a BlobUpload: the
    // same temporary file begin() makes.
    static Result<SpoolFile, std::error_code> spool(std::filesystem::path const& media_folder);
    // Takes over a spool made by spool() in `media_folder`, finished or not.
    BlobUpload(std::filesystem::path media_folder, SpoolFile spooled);

    BlobUpload(BlobUpload&& other) noexcept = default;
    BlobUpload& operator=(BlobUpload&&) = delete;
    BlobUpload(BlobUpload const&) = delete;
    ~BlobUpload() = default; // the spool removes the temporary file unless installed

    // Writes and hashes the next bytes.
    Result<void, std::error_code> append(std::string_view bytes);
    // Flushes the file to disk (unless `flush` is Later) and fixes the hash;
    // no append() after it.
    Result<void, std::error_code> finish(Flush flush = Flush::Now);

    std::uint64_t size() const { return m_file.size(); }
    std::filesystem::path const& folder() const { return m_folder; }
    std::string const& sha256() const { return m_file.sha256(); } // after finish()

    // Under media_lock: renames the file into place as <media>/<sha256>
    // unless a file of that name holds this content (its size checked each
    // time, its hash once per process); then the temporary file is dropped.
    // A file under the name that differs (cut short by a power cut) is
    // replaced. The rename is durable once sync_media_folder() returns; a
    // caller that commits a row naming the blob calls it before the commit.
    // May be called again after it succeeded (an import group tried again):
    // the placed file is then found present.
    Result<BlobInstall, std::error_code> install();
    void sync_media_folder() const;

private:
    std::filesystem::path m_folder;
    SpoolFile m_file; // its path is empty once installed
};

// Removes a blob file that no row names any more; under media_lock, after
// the count. A path outside the media folder is never touched. Failures
// (a file already gone included) are ignored: the row is what counts.
void remove_unreferenced_blob(std::filesystem::path const& media_folder, std::string_view rel_path);

} // namespace velmora::blob
