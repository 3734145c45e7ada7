#pragma once
// Time texts in one place. Times the server writes itself are RFC 3339 in UTC
// with "+00:00"; the fraction of the second is left out when it is zero and
// otherwise has 3, 6 or 9 digits, the fewest that show it exactly. Texts of
// this form compare as text in time order (for a four-digit year).

#include "core/result.hpp"

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// "2024-05-06T07:08:09.120+00:00".
std::string format_rfc3339(std::chrono::system_clock::time_point time);
// The same with "Z" in place of "+00:00".
std::string format_rfc3339_z(std::chrono::system_clock::time_point time);
// format_rfc3339 of the current time.
std::string now_rfc3339();

// Why a time text was refused.
struct TimeParseError {
    std::string message;
    bool operator==(TimeParseError const&) const = default;
};

// An instant read from a time text, exact to the nanosecond. The clock's own
// time point counts nanoseconds in 64 bits and so ends in 2262; whole seconds
// beside the nanoseconds within the second hold every four-digit year.
struct TimeInstant {
    std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> whole;
    std::chrono::nanoseconds subsecond { 0 }; // 0 <= subsecond < 1 s

    static TimeInstant from(std::chrono::system_clock::time_point time);
    // The same instant on the clock; nothing when the clock cannot hold it.
    std::optional<std::chrono::system_clock::time_point> to_clock() const;

    auto operator<=>(TimeInstant const&) const = default;
};

// An RFC 3339 date-time with any offset ("Z", "+hh:mm", "-hh:mm"); "T" may be
// "t" or a blank, "Z" may be "z"; the fraction may have any number of digits
// (beyond nanoseconds they are dropped). Leap seconds (":60") are refused.
// Every year from 0000 to 9999 is read.
Result<TimeInstant, TimeParseError> parse_rfc3339(std::string_view text);

} // namespace velmora
