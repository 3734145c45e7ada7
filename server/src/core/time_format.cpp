/*
 * Turns clock times into RFC 3339 text and reads such text back into instants. Writing goes
 * through format_utc, which picks the shortest exact fraction and adds the suffix asked for.
 * parse_rfc3339 goes through the text from left to right, its small readers sharing one position,
 * and applies the offset last to reach UTC. TimeInstant holds whole seconds apart from the
 * nanoseconds within the second, so a date the clock cannot hold can still be read, and to_clock
 * tells whether it fits.
 */
#include "core/time_format.hpp"

#include <date/date.h>

#include <optional>
#include <string>

namespace velmora {

namespace {

using namespace std::chrono;

enum class UtcSuffix { Offset, Z };

std::string format_utc(system_clock::time_point time, UtcSuffix suffix)
{
    // Some clocks tick more coarsely than a nanosecond (100 ns on Windows); one common unit lets
    // the remainders below choose the digits.
    auto const exact = floor<nanoseconds>(time);
    // Floor rounds toward the past, so times before 1970 also get a fraction of zero or more:
    // -0.25 s splits into -1 s and 750,000,000 ns.
    auto const whole = floor<seconds>(exact);
    auto const fraction = (exact - whole).count();

    std::string text;
    // The precision of the time point sets how many digits %T prints: 120,000,000 ns is whole
    // milliseconds and gives ".120", 120,500,000 ns needs microseconds and gives ".120500".
    if (fraction == 0)
        text = date::format("%FT%T", whole);
    else if (fraction % 1'000'000 == 0)
        text = date::format("%FT%T", floor<milliseconds>(exact));
    else if (fraction % 1'000 == 0)
        text = date::format("%FT%T", floor<microseconds>(exact));
    else
        text = date::format("%FT%T", exact);
    text += suffix == UtcSuffix::Z ? "Z" : "+00:00";
    return text;
}

// Reads exactly `width` decimal digits at `position`, advancing it.
std::optional<int> read_digits(std::string_view text, std::size_t& position, std::size_t width)
{
    if (position + width > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        char c = text[position + index];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    position += width;
    return value;
}

// Steps over one character if it is among those allowed and otherwise leaves the position alone,
// so an optional part, such as the '.' of a fraction, can be tried and passed by.
bool read_char(std::string_view text, std::size_t& position, std::string_view allowed)
{
    if (position >= text.size() || allowed.find(text[position]) == std::string_view::npos)
        return false;
    ++position;
    return true;
}

TimeParseError invalid(std::string_view text, std::string_view why)
{
    return TimeParseError { "invalid RFC 3339 time '" + std::string(text) + "': " + std::string(why) };
}

} // namespace

std::string format_rfc3339(system_clock::time_point time)
{
    return format_utc(time, UtcSuffix::Offset);
}

std::string format_rfc3339_z(system_clock::time_point time)
{
    return format_utc(time, UtcSuffix::Z);
}

std::string now_rfc3339()
{
    return format_rfc3339(system_clock::now());
}

Result<TimeInstant, TimeParseError> parse_rfc3339(std::string_view text)
{
    std::size_t position = 0;
    auto year = read_digits(text, position, 4);
    bool date_ok = year && read_char(text, position, "-");
    auto month = date_ok ? read_digits(text, position, 2) : std::nullopt;
    date_ok = month && read_char(text, position, "-");
    auto day = date_ok ? read_digits(text, position, 2) : std::nullopt;
    // A failure anywhere above skips the later reads and leaves the day empty, so this one test
    // covers the whole date.
    if (!day)
        return invalid(text, "expected a date as YYYY-MM-DD");
    auto const calendar_date = date::year(*year) / date::month(static_cast<unsigned>(*month)) / date::day(static_cast<unsigned>(*day));
    // The shape alone is not enough: 2023-02-29 reads well but is refused here, as 2023 is no leap
    // year.
    if (!calendar_date.ok())
        return invalid(text, "no such date");

    if (!read_char(text, position, "Tt "))
        return invalid(text, "expected 'T' between date and time");
    auto hour = read_digits(text, position, 2);
    bool time_ok = hour && read_char(text, position, ":");
    auto minute = time_ok ? read_digits(text, position, 2) : std::nullopt;
    time_ok = minute && read_char(text, position, ":");
    auto second = time_ok ? read_digits(text, position, 2) : std::nullopt;
    if (!second)
        return invalid(text, "expected a time as hh:mm:ss");
    // read_digits never yields a negative number, so only the upper ends need a test.
    if (*hour > 23 || *minute > 59 || *second > 59)
        return invalid(text, "time of day out of range");

    nanoseconds fraction { 0 };
    if (read_char(text, position, ".")) {
        std::size_t digits = 0;
        long long nanos = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            // Digits past the ninth are counted and stepped over but not added, which keeps nanos
            // below 1,000,000,000 however long the fraction is.
            if (digits < 9)
                nanos = nanos * 10 + (text[position] - '0');
            ++digits;
            ++position;
        }
        if (digits == 0)
            return invalid(text, "expected digits after '.'");
        // Scales a short fraction to nanoseconds: ".12" is read as 12 with two digits, and seven
        // more factors of ten make it 120,000,000.
        for (auto scale = digits; scale < 9; ++scale)
            nanos *= 10;
        fraction = nanoseconds { nanos };
    }

    minutes offset { 0 };
    if (read_char(text, position, "Zz")) {
        // UTC.
    } else if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        int sign = text[position] == '-' ? -1 : 1;
        ++position;
        auto offset_hours = read_digits(text, position, 2);
        bool offset_ok = offset_hours && read_char(text, position, ":");
        auto offset_minutes = offset_ok ? read_digits(text, position, 2) : std::nullopt;
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59)
            return invalid(text, "expected an offset as +hh:mm or -hh:mm");
        // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330
        // minutes.
        offset = minutes { sign * (*offset_hours * 60 + *offset_minutes) };
    } else {
        return invalid(text, "expected an offset (Z, +hh:mm or -hh:mm)");
    }
    if (position != text.size())
        return invalid(text, "unexpected text after the offset");

    // Whole seconds in 64 bits: no four-digit year and no offset can overflow them.
    auto const local = date::sys_days(calendar_date) + hours { *hour } + minutes { *minute } + seconds { *second };
    // UTC is the local time less its offset: 07:08:09+02:00 becomes 05:08:09. Offsets are whole
    // minutes, so the fraction stays as read.
    return TimeInstant { local - offset, fraction };
}

TimeInstant TimeInstant::from(system_clock::time_point time)
{
    // Split without turning whole seconds back into nanoseconds: near the
    // clock's earliest point that conversion would overflow.
    auto const since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    auto whole = duration_cast<seconds>(since_epoch); // toward zero
    auto subsecond = since_epoch % seconds { 1 };
    // The remainder takes the sign of the time, so -0.25 s arrives as 0 s and -250,000,000 ns and
    // is turned into -1 s and 750,000,000 ns. Comparison goes by whole seconds first and relies on
    // this single form.
    if (subsecond < nanoseconds { 0 }) {
        whole -= seconds { 1 };
        subsecond += seconds { 1 };
    }
    return TimeInstant { time_point<system_clock, seconds>(whole), subsecond };
}

std::optional<system_clock::time_point> TimeInstant::to_clock() const
{
    // The clock's range in whole seconds, with room for the fraction at its top.
    constexpr auto earliest = ceil<seconds>(system_clock::time_point::min());
    constexpr auto latest = floor<seconds>(system_clock::time_point::max()) - seconds { 1 };
    // Compared in whole seconds, before the conversion to the clock's finer ticks that could
    // overflow.
    if (whole < earliest || whole > latest)
        return std::nullopt;
    return time_point_cast<system_clock::duration>(whole) + duration_cast<system_clock::duration>(subsecond);
}

} // namespace velmora
