/*
 * Classifies code points and trims, splits and case-maps UTF-8 text. ASCII code points are
 * answered by plain ranges, the rest by ICU's property data. trim_start and split_words step
 * forward through white_space_length_at, while trim_end finds characters backwards itself;
 * ill-formed bytes count as not white space in all three. The views they return point into the
 * caller's bytes, which must outlive them.
 */
#include "velmora/common/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace velmora {

bool is_white_space(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20;
    return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

bool is_alphabetic(char32_t code_point)
{
    if (code_point < 0x80)
        return is_ascii_alpha(static_cast<char>(code_point));
    return u_isUAlphabetic(static_cast<UChar32>(code_point));
}

bool is_numeric(char32_t code_point)
{
    if (code_point < 0x80)
        return is_ascii_digit(static_cast<char>(code_point));
    // Goes by general category, so a fraction such as U+00BD counts, while the ideograph for one,
    // U+4E00, is a letter and does not.
    switch (u_charType(static_cast<UChar32>(code_point))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

bool is_alphanumeric(char32_t code_point)
{
    return is_alphabetic(code_point) || is_numeric(code_point);
}

// The answer is a byte count: 1 for a space, 3 for U+3000. 0 means no white space here or the end
// of the text, which is what ends the loop in trim_start.
std::size_t white_space_length_at(std::string_view text, std::size_t offset)
{
    if (offset >= text.size())
        return 0;
    auto const byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80)
        return is_white_space(byte) ? 1 : 0;
    auto const decoded = decode_char(text, offset);
    return decoded.well_formed && is_white_space(decoded.code_point) ? decoded.length : 0;
}

std::string_view trim_start(std::string_view text)
{
    std::size_t offset = 0;
    while (auto const length = white_space_length_at(text, offset))
        offset += length;
    return text.substr(offset);
}

std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        // Back up to the first byte of the last character (at most four).
        std::size_t start = end - 1;
        // For "a" followed by U+3000 (E3 80 80), end is 4 and start backs from 3 over the
        // continuation bytes to the lead byte at 1; 1 + 3 then equals end.
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto const decoded = decode_char(text, start);
        if (start + decoded.length != end) {
            // Not one well-formed character: its last byte stands alone.
            break;
        }
        if (!decoded.well_formed || !is_white_space(decoded.code_point))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t offset = 0;
    std::size_t word_start = std::string_view::npos;
    while (offset < text.size()) {
        if (auto const length = white_space_length_at(text, offset)) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, offset - word_start));
                word_start = std::string_view::npos;
            }
            offset += length;
            continue;
        }
        if (word_start == std::string_view::npos)
            word_start = offset;
        // Moves by whole characters, so a word is not cut inside one; the loop relies on this
        // length being non-zero.
        offset += decode_char(text, offset).length;
    }
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

namespace {

enum class CaseDirection { Lower, Upper };

std::string map_case(std::string_view text, CaseDirection direction)
{
    std::string mapped;
    // Only a first guess: the lower case of U+0130 takes 3 bytes instead of 2.
    mapped.reserve(text.size());
    icu::StringByteSink<std::string> sink(&mapped);
    // ICU does nothing when handed a status that already holds a failure, so it must start as
    // success.
    UErrorCode status = U_ZERO_ERROR;
    icu::StringPiece const source(text.data(), static_cast<int32_t>(text.size()));
    // "" is the root locale: no Turkish dotless i or other tailoring.
    if (direction == CaseDirection::Lower)
        icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
    else
        icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
    // On failure the text comes back unchanged, not whatever part had reached the sink.
    if (U_FAILURE(status))
        return std::string(text);
    return mapped;
}

} // namespace

std::string to_lower(std::string_view text)
{
    return map_case(text, CaseDirection::Lower);
}

std::string to_upper(std::string_view text)
{
    return map_case(text, CaseDirection::Upper);
}

// Works on bytes: those of a multi-byte character are all 0x80 or above, so accented letters pass
// through unchanged.
std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_ascii_alpha(char c)
{
    return is_ascii_upper(c) || (c >= 'a' && c <= 'z');
}

// Empty text is refused, so true promises at least one digit, but not that the number fits an
// integer type.
bool is_all_ascii_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char const c : text) {
        if (!is_ascii_digit(c))
            return false;
    }
    return true;
}

} // namespace velmora
