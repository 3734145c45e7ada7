/*
 * Takes bytes into a newly created, randomly named file and, if asked, hashes them on the way. The
 * calls run in order: create(), write() as often as needed, finish(), then rename_to(), which
 * refuses while the file is still open. Two members carry the state between them: m_fd is -1 once
 * the file is closed, and m_path is empty once there is no file left for this object to remove.
 * The destructor and move assignment both clean up through discard(), which reads these two.
 */
#include "blob/spool_file.hpp"

#include "core/os_file.hpp"
#include "core/secure_random.hpp"
#include "velmora/common/ascii.hpp"

#include <array>
#include <cerrno>
#include <string>

namespace velmora::blob {

namespace {

constexpr int name_attempts = 16;
constexpr std::size_t random_characters = 6;

// Byte 65 gives 65 % 62 = 3, the letter D, while byte 250 is dropped; a batch that loses bytes
// this way is followed by another until six characters stand.
std::string random_name_part()
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, random_characters> bytes {};
    std::string part;
    while (part.size() < random_characters) {
        fill_secure_random(bytes);
        for (unsigned char byte : bytes) {
            // 248 = 4 × 62: rejecting the rest keeps every character equally likely.
            if (byte < 248 && part.size() < random_characters)
                part += alphabet[byte % alphabet.size()];
        }
    }
    return part;
}

} // namespace

SpoolFile::SpoolFile(std::filesystem::path path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_digest(nullptr, EVP_MD_CTX_free)
{
}

Result<SpoolFile, std::error_code> SpoolFile::create(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix,
    Hashing hashing)
{
    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        auto path = folder / (std::string(prefix) + random_name_part() + std::string(suffix));
        int fd = os::open_file(path, os::Open::CreateNew);
        if (fd < 0) {
            // Kept for the return after the loop. Only a name already taken is drawn again, up to
            // 16 times; an error such as a missing folder ends the loop at once.
            error = os::last_error();
            if (errno != EEXIST)
                break;
            continue;
        }
        // Owns the file from here, so a failed digest set-up closes and removes it on return.
        SpoolFile spool(std::move(path), fd);
        if (hashing == Hashing::Sha256) {
            spool.m_digest.reset(EVP_MD_CTX_new());
            if (!spool.m_digest || EVP_DigestInit_ex(spool.m_digest.get(), EVP_sha256(), nullptr) != 1)
                return std::make_error_code(std::errc::not_enough_memory);
        }
        return spool;
    }
    return error;
}

// The source is left with -1 and an empty path, so its destructor neither closes nor removes what
// this object now owns.
SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_digest(std::move(other.m_digest))
    , m_size(other.m_size)
    , m_sha256(std::move(other.m_sha256))
{
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept
{
    if (this != &other) {
        // The file held until now is closed and removed before the other one is taken over;
        // without the self check an object would delete its own file here.
        discard();
        m_path = std::exchange(other.m_path, {});
        m_fd = std::exchange(other.m_fd, -1);
        m_digest = std::move(other.m_digest);
        m_size = other.m_size;
        m_sha256 = std::move(other.m_sha256);
    }
    return *this;
}

SpoolFile::~SpoolFile() { discard(); }

void SpoolFile::discard()
{
    if (m_fd >= 0)
        os::close_file(m_fd);
    m_fd = -1;
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        m_path.clear();
    }
}

Result<void, std::error_code> SpoolFile::write(std::string_view bytes)
{
    // Negative after finish(), discard() or a move, so no bytes can follow once the hash is fixed.
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (m_digest)
        EVP_DigestUpdate(m_digest.get(), bytes.data(), bytes.size());
    m_size += bytes.size();
    if (auto error = write_all(m_fd, bytes))
        return error;
    return {};
}

Result<void, std::error_code> SpoolFile::finish(Flush flush)
{
    if (m_fd < 0)
        return {};
    std::error_code error;
    // Where no later flush of the whole file system exists, every file is flushed now.
    if ((flush == Flush::Now || !os::flushes_file_system) && os::sync_file(m_fd) != 0)
        error = os::last_error();
    if (os::close_file(m_fd) != 0 && !error)
        error = os::last_error();
    m_fd = -1;
    // A failed flush or close leaves sha256() empty and the path set, so the destructor still
    // removes the file.
    if (error)
        return error;
    if (m_digest) {
        // Room for the largest digest; SHA-256 fills 32 bytes of it, which become 64 hex
        // characters.
        std::array<unsigned char, EVP_MAX_MD_SIZE> hash {};
        unsigned hash_length = 0;
        EVP_DigestFinal_ex(m_digest.get(), hash.data(), &hash_length);
        m_sha256 = hex_lower(std::span(hash.data(), hash_length));
        m_digest.reset();
    }
    return {};
}

Result<void, std::error_code> SpoolFile::rename_to(std::filesystem::path const& destination)
{
    // A file still open has not been through finish(); an empty path means it was already placed,
    // discarded or moved away.
    if (m_fd >= 0 || m_path.empty())
        return std::make_error_code(std::errc::invalid_argument);
    if (os::replace_file(m_path, destination) != 0)
        return os::last_error();
    m_path.clear();
    return {};
}

} // namespace velmora::blob
