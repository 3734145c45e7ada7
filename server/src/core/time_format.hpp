#pragma once
// Time texts in one place. Times the server writes itself are RFC 3339 in UTC
// with "+00:00"; the fraction of the second is left out when it is zero and
// otherwise has 3, 6 or 9 digits, the fewest that show it exactly. Texts of
// this form compare as text in time order (for a four-digit year).

#include "core/result.hpp"

#include <chrono>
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

// An RFC 3339 date-time with any offset ("Z", "+hh:mm", "-hh:mm"); "T" may be
// "t" or a blank, "Z" may be "z"; the fraction may have any number of digits
// (beyond nanoseconds they are dropped). Leap seconds (":60") are refused, and
// so are years the clock cannot hold (before 1678 or after 2261).
Result<std::chrono::system_clock::time_point, TimeParseError> parse_rfc3339(std::string_view text);

} // namespace velmora
