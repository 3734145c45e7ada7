#include "blob/blob_upload.hpp"
#include "blob/fd_write.hpp"

#include "blob/held_removals.hpp"
#include "blob/stored_files.hpp"
#include "core/os_file.hpp"
#include "velmora/common/ascii.hpp"

#include <openssl/evp.h>

#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

namespace velmora::blob {

namespace fs = std::filesystem;

std::mutex& media_lock()
{
    static std::mutex lock;
    return lock;
}

Result<SpoolFile, std::error_code> BlobUpload::spool(fs::path const& media_folder)
{
    std::error_code error;
    fs::create_directories(media_folder, error);
    if (error)
        return error;
    return SpoolFile::create(media_folder, temporary_blob_prefix, "", Hashing::Sha256);
}

BlobUpload::BlobUpload(fs::path media_folder, SpoolFile spooled)
    : m_folder(std::move(media_folder))
    , m_file(std::move(spooled))
{
}

Result<BlobUpload, std::error_code> BlobUpload::begin(fs::path media_folder)
{
    auto spooled = spool(media_folder);
    if (!spooled)
        return spooled.error();
    return BlobUpload(std::move(media_folder), std::move(*spooled));
}

Result<void, std::error_code> BlobUpload::append(std::string_view bytes) { return m_file.write(bytes); }

Result<void, std::error_code> BlobUpload::finish(Flush flush) { return m_file.finish(flush); }

namespace {

// The blobs whose content was hashed and found right since the process
// started (or the last restore brought a new media folder). Under media_lock.
std::unordered_set<std::string>& verified_blobs()
{
    static std::unordered_set<std::string> names;
    return names;
}

// The lower-case hex SHA-256 of a file's content, or nothing when it cannot
// be read.
std::optional<std::string> hash_file(fs::path const& path)
{
    int fd = os::open_file(path, os::Open::Read);
    if (fd < 0)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(256 * 1024);
    while (ok) {
        auto count = os::read_file(fd, buffer.data(), buffer.size());
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    os::close_file(fd);
    if (!ok)
        return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash {};
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), hash.data(), &length);
    return hex_lower(std::span(hash.data(), length));
}

} // namespace

void forget_verified_blobs()
{
    std::lock_guard lock(media_lock());
    verified_blobs().clear();
}

bool blob_content_matches(fs::path const& path, std::string const& sha256)
{
    if (hash_file(path) == sha256)
        return true;
    std::lock_guard lock(media_lock());
    verified_blobs().erase(sha256);
    return false;
}

Result<BlobInstall, std::error_code> BlobUpload::install()
{
    auto const& sha256 = m_file.sha256();
    if (sha256.empty())
        return std::make_error_code(std::errc::invalid_argument);
    auto destination = m_folder / sha256;
    // Named again: a removal that waits for a backup to finish must not
    // take it away under the new row.
    keep_after_all(destination);
    auto& verified = verified_blobs();
    std::error_code status_error;
    auto const status = fs::status(destination, status_error);
    if (!status_error && fs::is_regular_file(status) && fs::file_size(destination, status_error) == m_file.size() && !status_error) {
        // Present with the right size: trusted once its content was seen to
        // match, which a file cut short by a power cut or written over never
        // does.
        if (verified.contains(sha256) || hash_file(destination) == sha256) {
            verified.insert(sha256);
            m_file.discard();
            return BlobInstall::Present;
        }
    }
    // Absent, or a file under the name that is not this content: the upload
    // takes the name over by one rename.
    if (m_file.path().empty())
        return std::make_error_code(std::errc::invalid_argument);
    if (auto renamed = m_file.rename_to(destination); !renamed)
        return renamed.error();
    verified.insert(sha256);
    return BlobInstall::Placed;
}

void BlobUpload::sync_media_folder() const
{
    static_cast<void>(os::sync_folder(m_folder));
}

void remove_unreferenced_blob(fs::path const& media_folder, std::string_view rel_path)
{
    if (auto path = resolve_stored_path(media_folder, rel_path))
        remove_when_unread(std::move(*path), StoreKind::Blob);
}

} // namespace velmora::blob
