/*
 * Turns the int results of two flush calls into Results, with errno carrying the cause to one
 * shared conversion.
 */
#include "blob/file_sync.hpp"

#include "core/api_messages.hpp"
#include "core/disk_full.hpp"
#include "core/os_file.hpp"

#include <cerrno>
#include <cstring>

namespace velmora {

ApiError io_error_from_errno()
{
    if (is_disk_full(errno))
        return api_message::ChangeDiskFull();
    return ApiError::Io(std::strerror(errno));
}

Result<void> sync_directory(std::filesystem::path const& directory)
{
    // Nothing may run between the failed call and the conversion, or errno could change.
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
