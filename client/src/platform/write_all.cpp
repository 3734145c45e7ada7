/*
 * Calls write() repeatedly, dropping from the front of the view what each call took, until nothing
 * is left or a call fails.
 */
#include "platform/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmora::platform {

void write_all(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Stopping on 0 as well prevents endless turns without progress.
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace velmora::platform
