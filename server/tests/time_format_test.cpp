/*
 * Checks RFC 3339 text in both directions: clock times written with a numeric offset or a Z, and
 * text read into an instant of whole seconds plus a subsecond part. Expected times come from
 * calendar dates through one helper, not from the parser, so an error shared by formatter and
 * parser cannot hide in a round trip. Parsed instants reach further than the system clock, and
 * converting one back reports when it does not fit.
 */
#include "core/time_format.hpp"

#include <gtest/gtest.h>

#include <date/date.h>

#include <string>
#include <type_traits>

namespace velmora {
namespace {

using namespace std::chrono;

// Adds the time of day and the fraction to midnight UTC of the day. The cast matters where the
// system clock ticks more coarsely than a nanosecond, since chrono will not narrow a duration
// implicitly; finer digits are cut off there.
system_clock::time_point at(date::year_month_day day, seconds time_of_day, nanoseconds fraction = 0ns)
{
    return date::sys_days(day) + time_of_day + duration_cast<system_clock::duration>(fraction);
}

constexpr auto may_6_2024 = date::year(2024) / 5 / 6;
constexpr seconds seven_oh_eight_oh_five = hours(7) + minutes(8) + seconds(5);

TEST(TimeFormat, FewestExactFractionDigits)
{
    struct Case {
        nanoseconds fraction;
        std::string_view offset_form;
        std::string_view z_form;
    };
    // The fraction grows in groups of three digits, and the shortest form that loses nothing is
    // expected: 120ms gives .120, 5us needs six digits, and 123456700ns needs nine because
    // 123456.7 microseconds is not whole.
    Case const cases[] = {
        { 0ns, "2024-05-06T07:08:05+00:00", "2024-05-06T07:08:05Z" },
        { 120ms, "2024-05-06T07:08:05.120+00:00", "2024-05-06T07:08:05.120Z" },
        { 1ms, "2024-05-06T07:08:05.001+00:00", "2024-05-06T07:08:05.001Z" },
        { 123400us, "2024-05-06T07:08:05.123400+00:00", "2024-05-06T07:08:05.123400Z" },
        { 5us, "2024-05-06T07:08:05.000005+00:00", "2024-05-06T07:08:05.000005Z" },
        { 123456789ns, "2024-05-06T07:08:05.123456789+00:00", "2024-05-06T07:08:05.123456789Z" },
        { 123456700ns, "2024-05-06T07:08:05.123456700+00:00", "2024-05-06T07:08:05.123456700Z" },
        { 1ns, "2024-05-06T07:08:05.000000001+00:00", "2024-05-06T07:08:05.000000001Z" },
    };
    for (auto const& test : cases) {
        auto const time = at(may_6_2024, seven_oh_eight_oh_five, test.fraction);
        EXPECT_EQ(format_rfc3339(time), test.offset_form);
        EXPECT_EQ(format_rfc3339_z(time), test.z_form);
    }
    EXPECT_EQ(format_rfc3339(system_clock::time_point {}), "1970-01-01T00:00:00+00:00");
    // Half a second before the epoch is -500ms, so the seconds must round down to -1 with 500ms
    // left over. Cutting toward zero would give second 0 and a negative fraction.
    EXPECT_EQ(format_rfc3339(at(date::year(1969) / 12 / 31, hours(23) + minutes(59) + seconds(59), 500ms)), "1969-12-31T23:59:59.500+00:00");
}

TEST(TimeFormat, NowIsParsableAndCurrent)
{
    auto const before = system_clock::now();
    auto const text = now_rfc3339();
    auto const after = system_clock::now();
    ASSERT_TRUE(text.ends_with("+00:00")) << text;
    auto const parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // The bounds have full clock precision, so text that dropped digits could parse to an instant
    // earlier than `before`.
    EXPECT_LE(TimeInstant::from(before), *parsed);
    EXPECT_LE(*parsed, TimeInstant::from(after));
}

TEST(TimeParse, AcceptsAnyOffset)
{
    struct Case {
        std::string_view text;
        system_clock::time_point expected;
    };
    auto const base = at(may_6_2024, seven_oh_eight_oh_five);
    // The offset is subtracted from the written time: 09:08:05+02:00 and 01:38:05-05:30 both give
    // 07:08:05, and 00:08:05+17:00 on 7 May falls on 6 May. Digits past the ninth are cut off, so
    // .1234567891 reads as 123456789ns.
    Case const cases[] = {
        { "2024-05-06T07:08:05Z", base },
        { "2024-05-06T07:08:05+00:00", base },
        { "2024-05-06T07:08:05-00:00", base },
        { "2024-05-06T09:08:05+02:00", base },
        { "2024-05-06T01:38:05-05:30", base },
        { "2024-05-07T00:08:05+17:00", base },
        { "2024-05-06t07:08:05z", base },
        { "2024-05-06 07:08:05Z", base },
        { "2024-05-06T07:08:05.120+00:00", base + 120ms },
        { "2024-05-06T07:08:05.5Z", base + 500ms },
        { "2024-05-06T07:08:05.123456789Z", base + 123456789ns },
        { "2024-05-06T07:08:05.1234567891Z", base + 123456789ns },
        { "2024-02-29T00:00:00Z", at(date::year(2024) / 2 / 29, 0s) },
    };
    for (auto const& test : cases) {
        auto const parsed = parse_rfc3339(test.text);
        ASSERT_TRUE(parsed.has_value()) << test.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, TimeInstant::from(test.expected)) << test.text;
    }
}

TEST(TimeParse, RoundTripsWhatItFormats)
{
    for (auto fraction : { 0ns, nanoseconds(120ms), nanoseconds(123400us), 123456789ns }) {
        auto const time = at(may_6_2024, seven_oh_eight_oh_five, fraction);
        EXPECT_EQ(parse_rfc3339(format_rfc3339(time))->to_clock(), time);
        EXPECT_EQ(parse_rfc3339(format_rfc3339_z(time))->to_clock(), time);
    }
}

TEST(TimeParse, RefusesInvalidTexts)
{
    // Field widths are fixed, the offset is required and needs its colon, and trailing text is
    // refused. Dates follow the calendar, so 29 February fails in 2023, and neither hour 24 nor
    // second 60 is accepted.
    std::string_view const invalid[] = {
        "",
        "2024-05-06",
        "2024-05-06T07:08:05",
        "2024-05-06T07:08Z",
        "2024-5-6T07:08:05Z",
        "2024-13-01T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-05-06T24:00:00Z",
        "2024-05-06T07:60:00Z",
        "2024-05-06T07:08:60Z",
        "2024-05-06T07:08:05.Z",
        "2024-05-06T07:08:05+0200",
        "2024-05-06T07:08:05+24:00",
        "2024-05-06T07:08:05Z ",
        "2024-05-06X07:08:05Z",
        "2024-05-06 datetime",
        "2024-05-06 07:08:05",
    };
    for (auto text : invalid) {
        auto const parsed = parse_rfc3339(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_NE(parsed.error().message.find("invalid RFC 3339 time"), std::string::npos);
    }
}

// Years the nanosecond clock cannot hold are still read and compared exactly;
// only the conversion back to the clock says it cannot hold them.
TEST(TimeParse, ReadsEveryFourDigitYear)
{
    struct Case {
        std::string_view text;
        long long whole_seconds; // since 1970-01-01T00:00:00Z
        nanoseconds subsecond;
        bool clock_holds;
    };
    // A signed 64-bit count of nanoseconds reaches about 9223372036 seconds either side of the
    // epoch: 9223372800 is past it, -9214560001 within. The -23:59 offset adds 86340 seconds to
    // 253402300799, giving 253402387139, a moment in year 10000 UTC.
    Case const cases[] = {
        { "0001-01-01T00:00:00Z", -62135596800, 0ns, false },
        { "0000-01-01T00:00:00+00:00", -62167219200, 0ns, false },
        { "1677-12-31T23:59:59Z", -9214560001, 0ns, true },
        { "2262-04-12T00:00:00Z", 9223372800, 0ns, false }, // a nanosecond clock would wrap to 1677
        { "2999-01-01T00:00:00+00:00", 32472144000, 0ns, false },
        { "9999-12-31T23:59:59.999999999-23:59", 253402387139, 999999999ns, false },
        { "2261-12-31T23:59:59.5+00:00", 9214646399, 500ms, true },
    };
    for (auto const& test : cases) {
        auto const parsed = parse_rfc3339(test.text);
        ASSERT_TRUE(parsed.has_value()) << test.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->whole.time_since_epoch().count(), test.whole_seconds) << test.text;
        EXPECT_EQ(parsed->subsecond, test.subsecond) << test.text;
        EXPECT_EQ(parsed->to_clock().has_value(), test.clock_holds) << test.text;
    }

    // Compared as instants, across offsets and beyond the clock's range.
    auto const far = *parse_rfc3339("9999-06-01T12:00:00+00:00");
    EXPECT_EQ(far, *parse_rfc3339("9999-06-01T14:00:00+02:00"));
    // One nanosecond apart, so the subsecond part has to count in the comparison.
    EXPECT_LT(*parse_rfc3339("9999-06-01T11:59:59.999999999Z"), far);
    EXPECT_LT(TimeInstant::from(system_clock::now()), *parse_rfc3339("2999-01-01T00:00:00+00:00"));
    EXPECT_LT(*parse_rfc3339("0001-01-01T00:00:00Z"), TimeInstant::from(system_clock::time_point::min()));
}

} // namespace
} // namespace velmora
