#include "blob/file_sync.hpp"

#include "core/os_file.hpp"

#include <cerrno>
#include <cstring>

namespace velmora {

ApiError io_error_from_errno()
{
    return ApiError::Io(std::strerror(errno));
}

Result<void> sync_directory(std::filesystem::path const& directory)
{
    if (os::sync_folder(directory) != 0)
        return io_error_from_errno();
    return {};
}

Result<void> sync_file_system(std::filesystem::path const& directory)
{
    if (os::sync_file_system(directory) != 0)
        return io_error_from_errno();
    return {};
}

} // namespace velmora
