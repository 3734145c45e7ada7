/*
 * Turns bytes into padded base64 and back, three bytes to four symbols. Both directions run a loop
 * over whole groups and then treat the short tail separately. The decoder first checks the length
 * and sets the padding aside, then decodes through a table built at compile time. Its fast loop
 * only detects a bad symbol; the slower loop after it resumes at that group and reports the exact
 * offset.
 */
#include "velmora/common/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace velmora {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int not_in_alphabet = -1;

constexpr std::array<int, 256> make_decode_table()
{
    std::array<int, 256> table {};
    // '=' keeps this mark too, so padding in the wrong place fails as an invalid byte.
    table.fill(not_in_alphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto decode_table = make_decode_table();

} // namespace

std::string base64_encode(std::span<unsigned char const> bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
        out += alphabet[value & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte fills two symbols, the low four bits of the second being zero: 0xFF becomes "/w==".
    if (rest == 1) {
        unsigned value = bytes[i] << 16;
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<std::vector<unsigned char>, std::string> base64_decode_strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return fmt::format("invalid length {}: not a multiple of 4", text.size());
    std::size_t padding = 0;
    // At most two '=' are set aside; a third stays in the data, so "A===" fails at offset 1.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    std::size_t const data_end = text.size() - padding;
    // Whole groups four symbols at a time (a 150 MB export is all of them);
    // the first group with a symbol outside the alphabet, and the rest,
    // take the one-by-one loop below, which words the complaint.
    std::size_t i = 0;
    // Room for every whole group must exist before the loop, which writes through a raw pointer.
    out.resize(data_end / 4 * 3);
    auto* written = out.data();
    for (; i + 4 <= data_end; i += 4) {
        int const a = decode_table[static_cast<unsigned char>(text[i])];
        int const b = decode_table[static_cast<unsigned char>(text[i + 1])];
        int const c = decode_table[static_cast<unsigned char>(text[i + 2])];
        int const d = decode_table[static_cast<unsigned char>(text[i + 3])];
        // The mark is negative, so the OR is negative as soon as one of the four symbols is bad.
        if ((a | b | c | d) < 0)
            break;
        auto const group = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) | (static_cast<unsigned>(c) << 6) | static_cast<unsigned>(d);
        written[0] = static_cast<unsigned char>(group >> 16);
        written[1] = static_cast<unsigned char>(group >> 8);
        written[2] = static_cast<unsigned char>(group);
        written += 3;
    }
    // Drops the room of groups left undecoded, so that push_back below continues right after the
    // last written byte.
    out.resize(static_cast<std::size_t>(written - out.data()));
    unsigned accumulator = 0;
    int bits = 0;
    // In valid text only a padded group's two or three symbols remain. "Zg==" gives 25 and 32,
    // twelve bits: eight make 'f' and four zeros are left. "Zh==" leaves a 1 and is refused.
    for (; i < data_end; ++i) {
        int value = decode_table[static_cast<unsigned char>(text[i])];
        if (value == not_in_alphabet)
            return fmt::format("invalid byte {} at offset {}", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i);
        accumulator = (accumulator << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((accumulator >> bits) & 0xFF));
        }
    }
    // Whatever is left over is the padding's share of the last group; a
    // canonical encoder leaves it zero.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
        return fmt::format("invalid last symbol at offset {}: trailing bits are not zero", data_end - 1);
    return out;
}

} // namespace velmora
