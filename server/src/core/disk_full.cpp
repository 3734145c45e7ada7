#include "core/disk_full.hpp"

#include "core/api_messages.hpp"

#include <cerrno>

namespace velmora {

bool is_disk_full(int error_number)
{
#ifdef EDQUOT
    if (error_number == EDQUOT)
        return true;
#endif
    // Windows has no quota error of its own in errno: a quota met there is
    // reported as a full disk (ERROR_DISK_FULL), which maps to ENOSPC.
    return error_number == ENOSPC;
}

bool is_disk_full(std::error_code error)
{
    // Errors of other categories (libzip's, say) carry no errno to compare.
    return (error.category() == std::system_category() || error.category() == std::generic_category()) && is_disk_full(error.value());
}

ApiError change_write_error(std::error_code error)
{
    if (is_disk_full(error))
        return api_message::ChangeDiskFull();
    return ApiError::Io(error.message());
}

} // namespace velmora
