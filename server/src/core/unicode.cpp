/*
 * Answers questions about characters through ICU, and trims or counts UTF-8 text by code points.
 * Text sizes are held in 32-bit signed offsets, as ICU's macros take them, so a text must stay
 * below 2 GiB.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>

namespace velmora {

bool is_white_space(char32_t code_point)
{
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t code_point)
{
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t code_point)
{
    auto category = u_charType(static_cast<UChar32>(code_point));
    // More than the decimal digits: U+00BD (one half) and U+2167 (Roman numeral eight) are numeric
    // too.
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text)
{
    auto const* data = reinterpret_cast<uint8_t const*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        // ICU gives a negative value for an ill-formed sequence; trimming stops there and keeps
        // those bytes.
        if (c < 0 || !is_white_space(static_cast<char32_t>(c)))
            break;
        start = next;
    }
    int32_t end = length;
    // For text that is all white space the first loop has already reached the end, so this one
    // does not run and the result is empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(data, start, previous, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c)))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::size_t code_point_count(std::string_view text)
{
    std::size_t count = 0;
    for_each_code_point(text, [&](char32_t, std::string_view) { ++count; });
    return count;
}

} // namespace velmora
