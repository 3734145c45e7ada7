/*
 * Checks the text of a log line, which records reach the log file and how the console's directive
 * string is read. The file test needs its steps in order: the logger is opened, moved into the
 * facade as its sink, and a maximum level is set, since a facade without one passes nothing.
 * Whether a record was written is judged by the growth of the file. A frozen clock makes exact
 * timestamps comparable.
 */
#include "client_test_support.hpp"

#include "logging/console_logger.hpp"
#include "logging/log.hpp"
#include "logging/file_logger.hpp"
#include "logging/line_format.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using logging::Level;

TEST(LogLine, EveryLevelPaddedInsideTheBracketsWithMillisecondsUtc)
{
    struct Case {
        Level level;
        std::string_view expected;
    };
    Case const cases[] = {
        { Level::Error, "2026-03-01T08:15:02.045Z  [ERROR] velmora_lib - hello\n" },
        { Level::Warn, "2026-03-01T08:15:02.045Z  [WARN ] velmora_lib - hello\n" },
        { Level::Info, "2026-03-01T08:15:02.045Z  [INFO ] velmora_lib - hello\n" },
        { Level::Debug, "2026-03-01T08:15:02.045Z  [DEBUG] velmora_lib - hello\n" },
        { Level::Trace, "2026-03-01T08:15:02.045Z  [TRACE] velmora_lib - hello\n" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(system_log::format_line(test::fixed_time(), c.level, "velmora_lib", "hello"), c.expected);

    EXPECT_EQ(system_log::format_line(test::fixed_time(), Level::Info, "panic", "first\nsecond"),
        "2026-03-01T08:15:02.045Z  [INFO ] panic - first\nsecond\n");
    // Microseconds are cut, not rounded: 999,999 stays at 999 ms, where rounding would carry into
    // the next second.
    EXPECT_EQ(system_log::format_time(std::chrono::system_clock::time_point {} + std::chrono::microseconds(999'999)),
        "1970-01-01T00:00:00.999Z");
}

TEST(LogFilter, TargetAndLevelDecideAndSkippedArgumentsAreNeverComputed)
{
    test::TempDir dir;
    logging::Facade facade;
    auto logger = system_log::FileLogger::open(dir / "velmora.log", test::fixed_time);
    ASSERT_TRUE(logger.has_value());
    ASSERT_TRUE(facade.set_sink(std::move(*logger)));
    facade.set_max_level(logging::LevelFilter::Info);

    struct Case {
        std::string_view target;
        Level level;
        bool written;
    };
    // other::net at Info is within the Info maximum and still not written, so the target decides
    // as well as the level. velmoraX is treated like velmora: a shared beginning is enough, with
    // no :: needed after it.
    Case const cases[] = {
        { "velmora", Level::Error, true }, { "velmora", Level::Warn, true }, { "velmora", Level::Info, true },
        { "velmora", Level::Debug, false }, { "velmora", Level::Trace, false },
        { "velmora_lib::export", Level::Info, true }, { "velmora_lib::export", Level::Debug, false },
        { "velmoraX", Level::Info, true }, { "velmoraX", Level::Trace, false },
        { "panic", Level::Error, true }, { "panic", Level::Info, true }, { "panic", Level::Debug, false },
        { "other::net", Level::Error, true }, { "other::net", Level::Warn, true }, { "other::net", Level::Info, false },
        { "other::net", Level::Debug, false },
    };
    int evaluated = 0;
    auto counted = [&] { return ++evaluated; };
    int expected_evaluations = 0;
    for (auto const& c : cases) {
        auto const before = test::read_file(dir / "velmora.log").size();
        VELMORA_LOG_TO(facade, c.level, c.target, "case {}", counted());
        auto const grew = test::read_file(dir / "velmora.log").size() > before;
        EXPECT_EQ(grew, c.written) << c.target << " " << logging::level_name(c.level);
        // Nine of the sixteen rows are written, so counted() has to run nine times; the macro must
        // ask the filter before it touches its arguments.
        expected_evaluations += c.written ? 1 : 0;
    }
    // A record that is not written is not formatted either.
    EXPECT_EQ(evaluated, expected_evaluations);
    for (auto const& line : test::lines_of(test::read_file(dir / "velmora.log")))
        EXPECT_TRUE(std::regex_match(line, test::log_line_pattern())) << line;

    // Nothing passes before a maximum level is set.
    logging::Facade quiet;
    EXPECT_FALSE(quiet.enabled(Level::Error, "velmora_lib"));
}

TEST(ConsoleFilter, VariableDirectives)
{
    struct Case {
        std::optional<std::string> variable;
        std::string_view target;
        Level level;
        bool enabled;
    };
    // Without a usable directive the filter falls back to Error. A bare level covers targets not
    // named elsewhere, a bare target opens its levels down to Trace, and a lone target=level
    // leaves other targets off even for Error. The more specific directive wins: under
    // warn,velmora_lib::pdf=trace the pdf target passes Trace while velmora_lib stays at warn.
    Case const cases[] = {
        { std::nullopt, "velmora_lib", Level::Error, true },
        { std::nullopt, "velmora_lib", Level::Warn, false },
        { "info", "anything", Level::Info, true },
        { "info", "anything", Level::Debug, false },
        { "velmora_lib=debug", "velmora_lib::pdf", Level::Debug, true },
        { "velmora_lib=debug", "other", Level::Error, false },
        { "warn,velmora_lib::pdf=trace", "velmora_lib::pdf", Level::Trace, true },
        { "warn,velmora_lib::pdf=trace", "velmora_lib", Level::Info, false },
        { "velmora_lib", "velmora_lib", Level::Trace, true },
        { "velmora_lib=off,info", "velmora_lib", Level::Error, false },
        { "nonsense=loud", "velmora_lib", Level::Error, true },
    };
    for (auto const& c : cases) {
        auto const filter = logging::EnvFilter::parse(c.variable);
        EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled) << c.variable.value_or("<unset>") << " " << c.target;
    }
    // The widest level among the directives, here Trace over warn; a narrower answer would let a
    // global limit drop the pdf records.
    EXPECT_EQ(logging::EnvFilter::parse("warn,velmora_lib::pdf=trace").max_level(), logging::LevelFilter::Trace);
}

} // namespace
} // namespace velmora
