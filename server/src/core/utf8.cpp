/*
 * Both functions walk the bytes with ICU's U8_NEXT, which moves the offset past one code point or
 * one ill-formed sequence and makes c negative for the latter.
 */
#include "core/utf8.hpp"

#include <unicode/utf8.h>

namespace velmora {

bool is_valid_utf8(std::string_view bytes)
{
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    // A lone bad byte grows to three, so the 8 spare bytes cover four of them before the string
    // must grow.
    out.reserve(bytes.size() + 8);
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t offset = 0; offset < length;) {
        int32_t start = offset;
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        // The bytes 61 FF 62 come out as 61 EF BF BD 62.
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.data() + start, static_cast<std::size_t>(offset - start));
    }
    return out;
}

} // namespace velmora
