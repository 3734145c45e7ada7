/*
 * Parses the fixed UTC form "20240229T101530Z" into a time point, returning nullopt for malformed
 * or out-of-range input. Digits are read by position first, then the calendar and clock ranges are
 * checked.
 */
#include "velmora/enex/reader.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora::enex {

namespace {

// "%Y%m%dT%H%M%SZ" is exactly this many bytes; anything after it is ignored.
constexpr std::size_t timestamp_length = 16;

// The caller must make sure that offset + count lies within text; nothing is checked here.
bool read_digits(std::string_view text, std::size_t offset, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        if (!is_ascii_digit(text[i]))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so a cut in front of one would split a
// character.
bool is_char_boundary(std::string_view text, std::size_t offset)
{
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

} // namespace

std::optional<EnexTimestamp> parse_enex_timestamp(std::string_view piece)
{
    std::string_view const trimmed = trim(piece);
    if (trimmed.size() < timestamp_length || !is_char_boundary(trimmed, timestamp_length))
        return std::nullopt;
    std::string_view const text = trimmed.substr(0, timestamp_length);

    int year, month, day, hour, minute, second;
    if (!read_digits(text, 0, 4, year) || !read_digits(text, 4, 2, month) || !read_digits(text, 6, 2, day)
        || text[8] != 'T' || !read_digits(text, 9, 2, hour) || !read_digits(text, 11, 2, minute)
        || !read_digits(text, 13, 2, second) || text[15] != 'Z')
        return std::nullopt;

    std::chrono::year_month_day const date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day)) };
    // ok() rejects month 0 and days such as 20230229; a seconds value of 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute)
        + std::chrono::seconds(second);
}

} // namespace velmora::enex
