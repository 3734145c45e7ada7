#include "backup/file_io.hpp"

#include "core/api_messages.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace velmora {

Result<File> File::open_for_reading(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return io_error_from_errno();
    return File(fd);
}

Result<File> File::create(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return io_error_from_errno();
    return File(fd);
}

File::File(File&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::size_t> File::read_some(std::span<unsigned char> out)
{
    for (;;) {
        auto n = ::read(m_fd, out.data(), out.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return io_error_from_errno();
    }
}

Result<void> File::read_exactly(std::span<unsigned char> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = TRY(read_some(out.subspan(done)));
        if (n == 0)
            return api_message::UnexpectedEndOfFile();
        done += n;
    }
    return {};
}

Result<void> File::write_all(std::span<unsigned char const> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return io_error_from_errno();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::uint64_t> File::size() const
{
    struct stat info { };
    if (::fstat(m_fd, &info) != 0)
        return io_error_from_errno();
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> File::seek(std::uint64_t offset)
{
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return io_error_from_errno();
    return {};
}

Result<void> File::sync()
{
    if (::fdatasync(m_fd) != 0)
        return io_error_from_errno();
    return {};
}

Result<void> File::close()
{
    int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0)
        return io_error_from_errno();
    return {};
}

} // namespace velmora
