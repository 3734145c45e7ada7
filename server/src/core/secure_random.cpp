/*
 * Makes UUIDs from secure random bytes and encodes bytes as URL-safe text. Both UUID makers fill
 * 16 bytes, then overwrite the bits their version fixes and share one formatter. The encoder
 * stands apart from them and writes no '=' padding.
 */
#include "core/secure_random.hpp"

#include "velmora/common/ascii.hpp"

#include <array>
#include <chrono>
#include <cstdint>

namespace velmora {

namespace {

// 8-4-4-4-12 lower-case hex digits.
std::string hyphenated(std::array<unsigned char, 16> const& bytes)
{
    auto const hex = hex_lower(bytes);
    std::string text;
    text.reserve(36);
    text.append(hex, 0, 8);
    // Cuts at digits 8, 12 and 16; the last twelve start at 20. 32 digits and 4 hyphens make the
    // 36 reserved.
    for (std::size_t at = 8; at < 20; at += 4) {
        text += '-';
        text.append(hex, at, 4);
    }
    text += '-';
    text.append(hex, 20, 12);
    return text;
}

} // namespace

std::string new_uuid_v4()
{
    std::array<unsigned char, 16> bytes {};
    fill_secure_random(bytes);
    // Only the high half is replaced: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return hyphenated(bytes);
}

std::string new_uuid_v7()
{
    std::array<unsigned char, 16> bytes {};
    // Must come before the time is written, which replaces the first six bytes; 74 random bits
    // remain beside version and variant.
    fill_secure_random(bytes);
    auto const now = std::chrono::system_clock::now().time_since_epoch();
    auto const millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    // The first 48 bits: milliseconds since 1970, most significant first, so
    // the hex text sorts as the times do.
    for (std::size_t at = 0; at < 6; ++at)
        bytes[at] = static_cast<unsigned char>(millis >> (8 * (5 - at)));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x70); // version 7
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return hyphenated(bytes);
}

std::string base64url_unpadded(std::span<unsigned char const> bytes)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // Four thirds of the size, rounded up: 1 byte gives 2 characters, 2 give 3, 32 give 43.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        unsigned group = (unsigned(bytes[index]) << 16) | (unsigned(bytes[index + 1]) << 8) | bytes[index + 2];
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(alphabet[(group >> 6) & 0x3F]);
        text.push_back(alphabet[group & 0x3F]);
    }
    auto const rest = bytes.size() - index;
    // Eight bits fill one character and two bits of the next, the rest being zero: 0xFF becomes
    // "_w". An empty rest adds nothing.
    if (rest == 1) {
        unsigned group = unsigned(bytes[index]) << 16;
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
    } else if (rest == 2) {
        unsigned group = (unsigned(bytes[index]) << 16) | (unsigned(bytes[index + 1]) << 8);
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(alphabet[(group >> 6) & 0x3F]);
    }
    return text;
}

} // namespace velmora
