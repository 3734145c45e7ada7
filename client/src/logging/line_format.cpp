/*
 * Builds the text of one log line, with its time stamp in UTC so that the result doesn't depend on
 * the local time zone.
 */
#include "logging/line_format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace velmora::system_log {

std::string format_time(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds towards the past, which keeps the millisecond part between 0 and 999 even
    // before 1970: -1 ms gives second -1 and remainder 999.
    auto const milliseconds = floor<std::chrono::milliseconds>(time);
    auto const seconds = floor<std::chrono::seconds>(milliseconds);
    std::time_t const whole = system_clock::to_time_t(seconds);
    std::tm utc {};
#ifdef _WIN32
    gmtime_s(&utc, &whole);
#else
    gmtime_r(&whole, &utc);
#endif
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
        utc.tm_hour, utc.tm_min, utc.tm_sec, (milliseconds - seconds).count());
}

std::string format_line(std::chrono::system_clock::time_point time, logging::Level level, std::string_view target, std::string_view message)
{
    return fmt::format("{}  [{:<5}] {} - {}\n", format_time(time), logging::level_name(level), target, message);
}

} // namespace velmora::system_log
