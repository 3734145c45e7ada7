/*
 * Owns a descriptor from the os layer and turns failed calls into error Results built from errno.
 * The two factories hand out open handles; reads, writes and seeks then share one file position,
 * so their order matters. Moving a handle passes the duty to close on to the new owner.
 */
#include "backup/file_io.hpp"

#include "core/api_messages.hpp"
#include "core/os_file.hpp"

#include <cerrno>
#include <cstring>

#include <utility>

namespace velmora {

Result<File> File::open_for_reading(std::filesystem::path const& path)
{
    int fd = os::open_file(path, os::Open::Read);
    if (fd < 0)
        return io_error_from_errno();
    return File(fd);
}

Result<File> File::create(std::filesystem::path const& path)
{
    int fd = os::open_file(path, os::Open::CreateOrTruncate);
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
    // Without this test, self-assignment would close the descriptor and keep its dead number.
    if (this != &other) {
        if (m_fd >= 0)
            os::close_file(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

File::~File()
{
    // A failed close goes unreported here; only close() returns it.
    if (m_fd >= 0)
        os::close_file(m_fd);
}

Result<std::size_t> File::read_some(std::span<unsigned char> out)
{
    auto n = os::read_file(m_fd, out.data(), out.size());
    if (n < 0)
        return io_error_from_errno();
    return static_cast<std::size_t>(n);
}

Result<void> File::read_exactly(std::span<unsigned char> out)
{
    std::size_t done = 0;
    // One read may fall short: for 10 bytes, reads of 6 and 4 move done to 6, then 10.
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
        auto n = os::write_file(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return io_error_from_errno();
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::uint64_t> File::size() const
{
    os::FileInfo info;
    if (os::file_info(m_fd, info) != 0)
        return io_error_from_errno();
    return info.size;
}

Result<void> File::seek(std::uint64_t offset)
{
    if (os::seek_file(m_fd, offset) != 0)
        return io_error_from_errno();
    return {};
}

Result<void> File::sync()
{
    if (os::sync_file(m_fd) != 0)
        return io_error_from_errno();
    return {};
}

Result<void> File::close()
{
    // Cleared first, so the destructor cannot close the number again even after a failure; a
    // repeated close() succeeds without doing anything.
    int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && os::close_file(fd) != 0)
        return io_error_from_errno();
    return {};
}

} // namespace velmora
