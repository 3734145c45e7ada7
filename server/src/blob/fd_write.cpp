#include "blob/fd_write.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmora::blob {

std::error_code write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::error_code(errno, std::system_category());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace velmora::blob
