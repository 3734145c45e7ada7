#include "blob/blob_upload.hpp"
#include "blob/fd_write.hpp"

#include "blob/held_removals.hpp"
#include "blob/stored_files.hpp"
#include "core/secure_random.hpp"
#include "velmora/common/ascii.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <unordered_set>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::blob {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

void sync_folder(fs::path const& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::mutex& media_lock()
{
    static std::mutex lock;
    return lock;
}

BlobUpload::BlobUpload(fs::path folder, fs::path temporary, int fd)
    : m_folder(std::move(folder))
    , m_temporary(std::move(temporary))
    , m_fd(fd)
    , m_digest(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
}

Result<BlobUpload, std::error_code> BlobUpload::begin(fs::path media_folder)
{
    std::error_code error;
    fs::create_directories(media_folder, error);
    if (error)
        return error;
    auto temporary = media_folder / fmt::format(".tmp-{}", new_uuid_v4());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return last_error();
    BlobUpload upload(std::move(media_folder), std::move(temporary), fd);
    if (!upload.m_digest || EVP_DigestInit_ex(upload.m_digest.get(), EVP_sha256(), nullptr) != 1)
        return std::make_error_code(std::errc::not_enough_memory);
    return upload;
}

BlobUpload::BlobUpload(BlobUpload&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_temporary(std::exchange(other.m_temporary, {}))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_digest(std::move(other.m_digest))
    , m_size(other.m_size)
    , m_sha256(std::move(other.m_sha256))
{
}

BlobUpload::~BlobUpload()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty()) {
        std::error_code ignored;
        fs::remove(m_temporary, ignored);
    }
}

Result<void, std::error_code> BlobUpload::append(std::string_view bytes)
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    EVP_DigestUpdate(m_digest.get(), bytes.data(), bytes.size());
    m_size += bytes.size();
    if (auto error = blob::write_all(m_fd, bytes))
        return error;
    return {};
}

Result<void, std::error_code> BlobUpload::finish(Flush flush)
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code error;
    if (flush == Flush::Now && ::fsync(m_fd) != 0)
        error = last_error();
    if (::close(m_fd) != 0 && !error)
        error = last_error();
    m_fd = -1;
    if (error)
        return error;
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash {};
    unsigned hash_length = 0;
    EVP_DigestFinal_ex(m_digest.get(), hash.data(), &hash_length);
    m_sha256 = hex_lower(std::span(hash.data(), hash_length));
    return {};
}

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(256 * 1024);
    while (ok) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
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

Result<BlobInstall, std::error_code> BlobUpload::install()
{
    if (m_sha256.empty())
        return std::make_error_code(std::errc::invalid_argument);
    auto destination = m_folder / m_sha256;
    // Named again: a removal that waits for a backup to finish must not
    // take it away under the new row.
    keep_after_all(destination);
    auto& verified = verified_blobs();
    struct stat info {};
    if (::stat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == m_size) {
        // Present with the right size: trusted once its content was seen to
        // match, which a file cut short by a power cut or written over never
        // does.
        if (verified.contains(m_sha256) || hash_file(destination) == m_sha256) {
            verified.insert(m_sha256);
            if (!m_temporary.empty()) {
                std::error_code ignored;
                fs::remove(m_temporary, ignored);
                m_temporary.clear();
            }
            return BlobInstall::Present;
        }
    }
    // Absent, or a file under the name that is not this content: the upload
    // takes the name over by one rename.
    if (m_temporary.empty())
        return std::make_error_code(std::errc::invalid_argument);
    if (::rename(m_temporary.c_str(), destination.c_str()) != 0)
        return last_error();
    m_temporary.clear();
    verified.insert(m_sha256);
    return BlobInstall::Placed;
}

void BlobUpload::sync_media_folder() const
{
    sync_folder(m_folder);
}

void remove_unreferenced_blob(fs::path const& media_folder, std::string_view rel_path)
{
    if (auto path = resolve_stored_path(media_folder, rel_path))
        remove_when_unread(std::move(*path), StoreKind::Blob);
}

} // namespace velmora::blob
