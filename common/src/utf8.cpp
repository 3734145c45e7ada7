/*
 * Decodes, checks, counts, writes and repairs UTF-8 held in plain byte strings. decode_char is the
 * one place that turns a byte sequence into a code point; checking, counting and repair walk the
 * text by adding the length it returns to their offset, so they agree on where a character ends.
 * The checker and the counter step over ASCII without that call. append_utf8 goes the other way,
 * and nothing here keeps state between calls.
 */
#include "velmora/common/unicode.hpp"

// The UTF-8 part of the Unicode module stands apart from the ICU character
// tables and case mapping: it needs only ICU's header macros, so the
// Windows programs, which have no ICU library, build it too.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace velmora {

// The offset must lie inside the text, because U8_NEXT reads the byte there before any check. For
// E2 82 AC at offset 0 the index moves to 3, giving U+20AC with length 3.
DecodedChar decode_char(std::string_view text, std::size_t offset)
{
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    auto const length = static_cast<int32_t>(text.size());
    auto index = static_cast<int32_t>(offset);
    UChar32 code_point = 0;
    U8_NEXT(bytes, index, length, code_point);
    std::size_t const taken = static_cast<std::size_t>(index) - offset;
    // U8_NEXT marks an ill-formed sequence with a negative value. The length is still at least 1,
    // so a caller's loop moves on.
    if (code_point < 0)
        return { U'\uFFFD', taken == 0 ? 1 : taken, false };
    return { static_cast<char32_t>(code_point), taken, true };
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t offset = 0;
    std::size_t const size = text.size();
    constexpr uint64_t high_bits = 0x8080808080808080ULL;
    while (offset < size) {
        // Base64 data and most text are ASCII: check eight bytes at a time.
        while (offset + 8 <= size) {
            uint64_t word;
            // Copied because the offset need not be aligned for a 64-bit read; the mask is the
            // same in either byte order.
            std::memcpy(&word, text.data() + offset, 8);
            if (word & high_bits)
                break;
            offset += 8;
        }
        if (offset >= size)
            break;
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        auto const decoded = decode_char(text, offset);
        if (!decoded.well_formed)
            return false;
        offset += decoded.length;
    }
    return true;
}

std::size_t code_point_count(std::string_view text)
{
    std::size_t count = 0;
    // An ill-formed sequence counts as one, so "a", FF, "b" gives 3.
    for (std::size_t offset = 0; offset < text.size(); ++count)
        offset += static_cast<unsigned char>(text[offset]) < 0x80 ? 1 : decode_char(text, offset).length;
    return count;
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        // U+00E9 becomes C3 A9: the top bits are 3, the low six 0x29.
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    // A replacement takes three bytes, so a single bad byte adds two; the spare eight cover four
    // of them.
    out.reserve(bytes.size() + 8);
    for (std::size_t offset = 0; offset < bytes.size();) {
        auto const decoded = decode_char(bytes, offset);
        if (decoded.well_formed)
            out.append(bytes.substr(offset, decoded.length));
        else
            out += "\xEF\xBF\xBD";
        offset += decoded.length;
    }
    return out;
}

} // namespace velmora
