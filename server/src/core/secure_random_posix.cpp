/*
 * Fills the caller's buffer from the kernel's random source, asking again until it is full or the
 * call fails.
 */
#include "core/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace velmora {

void fill_secure_random(std::span<unsigned char> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "reading the system random source");
        }
        // getrandom may return fewer bytes than asked, so the next call starts after those already
        // written.
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace velmora
