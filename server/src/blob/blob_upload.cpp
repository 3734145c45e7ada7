#include "blob/blob_upload.hpp"
#include "blob/fd_write.hpp"

#include "blob/stored_files.hpp"
#include "core/secure_random.hpp"

#include <fmt/format.h>

#include <array>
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
    static constexpr char digits[] = "0123456789abcdef";
    m_sha256.clear();
    for (unsigned i = 0; i < hash_length; ++i) {
        m_sha256 += digits[hash[i] >> 4];
        m_sha256 += digits[hash[i] & 0xf];
    }
    return {};
}

Result<void, std::error_code> BlobUpload::install()
{
    if (m_temporary.empty() || m_sha256.empty())
        return std::make_error_code(std::errc::invalid_argument);
    auto destination = m_folder / m_sha256;
    struct stat info {};
    if (::stat(destination.c_str(), &info) == 0) {
        // Present: never rewritten, compared or verified.
        std::error_code ignored;
        fs::remove(m_temporary, ignored);
        m_temporary.clear();
        return {};
    }
    if (::rename(m_temporary.c_str(), destination.c_str()) != 0)
        return last_error();
    m_temporary.clear();
    sync_folder(m_folder);
    return {};
}

void remove_unreferenced_blob(fs::path const& media_folder, std::string_view rel_path)
{
    auto path = resolve_stored_path(media_folder, rel_path);
    if (!path)
        return;
    std::error_code ignored;
    fs::remove(*path, ignored);
}

} // namespace velmora::blob
