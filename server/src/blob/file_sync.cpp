#include "blob/file_sync.hpp"

#include "core/api_messages.hpp"
#include "core/disk_full.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

ApiError io_error_from_errno()
{
    if (is_disk_full(errno))
        return api_message::ChangeDiskFull();
    return ApiError::Io(std::strerror(errno));
}

namespace {

// Runs `flush` on an open handle of `directory`.
Result<void> flush_directory(std::filesystem::path const& directory, int (*flush)(int))
{
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return io_error_from_errno();
    int rc = flush(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) {
        errno = saved;
        return io_error_from_errno();
    }
    return {};
}

} // namespace

Result<void> sync_directory(std::filesystem::path const& directory)
{
    return flush_directory(directory, ::fsync);
}

Result<void> sync_file_system(std::filesystem::path const& directory)
{
    return flush_directory(directory, ::syncfs);
}

} // namespace velmora
