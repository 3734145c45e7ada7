/*
 * Builds a window label from 16 random bytes, with the UUID version and variant bits set over
 * them.
 */
#include "pdf/window_label.hpp"

#include "velmora/common/ascii.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace velmora::pdf {

std::string new_window_label()
{
    std::random_device random;
    std::array<std::uint8_t, 16> bytes {};
    // Each draw fills four bytes, lowest first: 0x11223344 is stored as 44 33 22 11.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        auto const word = random();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return "velmora-pdf-" + hex_lower(bytes);
}

} // namespace velmora::pdf
