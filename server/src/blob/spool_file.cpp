#include "blob/spool_file.hpp"

#include "blob/fd_write.hpp"
#include "core/secure_random.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace velmora::blob {

namespace {

constexpr int name_attempts = 16;
constexpr std::size_t random_characters = 6;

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

Result<SpoolFile, std::error_code> SpoolFile::create(std::filesystem::path const& folder, std::string_view prefix, std::string_view suffix)
{
    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        auto path = folder / (std::string(prefix) + random_name_part() + std::string(suffix));
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return SpoolFile(std::move(path), fd);
        error = std::error_code(errno, std::system_category());
        if (errno != EEXIST)
            break;
    }
    return error;
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_path = std::exchange(other.m_path, {});
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

SpoolFile::~SpoolFile() { discard(); }

void SpoolFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        m_path.clear();
    }
}

Result<void, std::error_code> SpoolFile::write(std::string_view bytes)
{
    if (m_fd < 0)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto error = write_all(m_fd, bytes))
        return error;
    return {};
}

Result<void, std::error_code> SpoolFile::close()
{
    if (m_fd < 0)
        return {};
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return std::error_code(errno, std::system_category());
    return {};
}

} // namespace velmora::blob
