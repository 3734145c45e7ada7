/*
 * Loops over partial writes, shrinking a view of the caller's bytes until none remain.
 */
#include "blob/fd_write.hpp"

#include "core/os_file.hpp"

namespace velmora::blob {

std::error_code write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = os::write_file(fd, bytes.data(), bytes.size());
        if (written < 0)
            return os::last_error();
        // After 3 of 10 bytes, 7 remain.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace velmora::blob
