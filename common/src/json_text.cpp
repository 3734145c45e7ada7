#include "velmora/common/json_text.hpp"

#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace velmora {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// A high bit in each byte lane of `word` that is below 0x20, '"', '\\' or
// 0x80 and above. Exact per lane: each lane is masked to 7 bits first, so no
// carry runs from one lane into the next.
inline std::uint64_t lanes_needing_care(std::uint64_t word)
{
    std::uint64_t const low7 = word & ~high_bits;
    // A lane's high bit is set after adding (0x80 - n) to a 7-bit value
    // exactly when that value is >= n; inverted, when it is below n.
    std::uint64_t const below_space = ~(low7 + ones * (0x80 - 0x20)) & high_bits;
    auto equal_to = [&](unsigned char byte) {
        std::uint64_t const x = low7 ^ (ones * byte);
        return ~(x + ones * 0x7F) & high_bits; // high bit when x == 0
    };
    std::uint64_t found = below_space | equal_to('"') | equal_to('\\');
    // The tests above looked at 7 bits only: a lane whose byte has its high
    // bit set is not one of those, but starts (or continues) a multi-byte
    // character that needs decoding.
    return (found & ~word) | (word & high_bits);
}

// The short escapes JSON has; every other byte below 0x20 is written \u00XX.
char short_escape(unsigned char byte)
{
    switch (byte) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

void append_escape(std::string& out, unsigned char byte)
{
    static constexpr char hex[] = "0123456789abcdef";
    if (auto escape = short_escape(byte)) {
        char const pair[2] = { '\\', escape };
        out.append(pair, 2);
        return;
    }
    char const sequence[6] = { '\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF] };
    out.append(sequence, 6);
}

inline bool needs_escape(unsigned char byte)
{
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// Appends the quoted text; false (with `out` as it was) on ill-formed UTF-8.
bool append_scanned(std::string& out, std::string_view text)
{
    auto const start_size = out.size();
    // Most bodies need no escape or a few line breaks: one growth up front.
    out.reserve(start_size + text.size() + text.size() / 16 + 2);
    out += '"';
    char const* const data = text.data();
    std::size_t const size = text.size();
    std::size_t plain_from = 0;
    std::size_t i = 0;
    while (i < size) {
        // Skip eight plain bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            std::uint64_t const found = lanes_needing_care(word);
            if (found) {
                // Little-endian lanes: the lowest set bit is the first byte.
                i += static_cast<std::size_t>(__builtin_ctzll(found)) / 8;
                break;
            }
            i += 8;
        }
        if (i >= size)
            break;
        auto const byte = static_cast<unsigned char>(data[i]);
        if (byte >= 0x80) {
            auto const decoded = decode_char(text, i);
            if (!decoded.well_formed) {
                out.resize(start_size);
                return false;
            }
            i += decoded.length;
            continue;
        }
        if (!needs_escape(byte)) {
            ++i;
            continue;
        }
        out.append(data + plain_from, i - plain_from);
        append_escape(out, byte);
        plain_from = ++i;
    }
    out.append(data + plain_from, size - plain_from);
    out += '"';
    return true;
}

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    if (append_scanned(out, text))
        return;
    // Rare (SQLite hands back whatever bytes were stored): the one compact
    // writer decides how ill-formed bytes are replaced.
    out += to_compact(nlohmann::json(std::string(text)));
}

} // namespace velmora
