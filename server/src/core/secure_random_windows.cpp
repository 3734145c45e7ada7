#include "core/secure_random.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace velmora {

// The system's preferred generator (BCRYPT_USE_SYSTEM_PREFERRED_RNG: no
// algorithm handle to open or keep), at most a ULONG's worth per call.
void fill_secure_random(std::span<unsigned char> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto const asked = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
        NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + filled, asked, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            throw std::system_error(static_cast<int>(status), std::system_category(), "reading the system random source");
        filled += asked;
    }
}

} // namespace velmora
