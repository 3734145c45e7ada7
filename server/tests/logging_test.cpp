/*
 * Tests the logger from the text of a single line up to whole runs with real files, a pipe and
 * several threads. The LogLine, LogFilter and LogSettings tests call functions on fixed input and
 * need no set-up. The LogPipeline tests call init with a console descriptor of their own, log
 * through info, debug and error, and read the output back. What init installs outlives the call
 * and is shared by the whole process, so shutdown has to run before a descriptor is closed and
 * before the next test starts.
 */
#include "logging.hpp"

#include "velmora/test_support/files.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <date/date.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora::log {
namespace {

using namespace std::chrono;

// Gives 2024-05-06 07:08:09 UTC plus the fraction, the moment spelled out in the golden lines. The
// cast is needed where the system clock ticks more coarsely than nanoseconds, since that
// conversion is not implicit.
system_clock::time_point fixed_time(nanoseconds fraction)
{
    return date::sys_days(date::year(2024) / 5 / 6) + hours(7) + minutes(8) + seconds(9) + duration_cast<system_clock::duration>(fraction);
}

std::string strip_ansi(std::string const& text)
{
    // Matches only sequences that end in m, such as the colour code ESC[31m. Any other escape
    // sequence stays in the text and makes a comparison with plain output fail.
    static std::regex const sequence("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, sequence, "");
}

// Checks the time prefix of a written line and returns the rest.
std::string after_time(std::string const& line)
{
    // The prefix is 28 characters: 10 for the date, T, 8 for the time, a dot, 6 digits, Z and one
    // space. Level names are padded to five letters, so what is left of an INFO or WARN line still
    // starts with a space.
    static std::regex const time_prefix(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
    EXPECT_TRUE(std::regex_search(line, time_prefix)) << line;
    // A failed EXPECT does not stop the test, so a line that is too short must not reach substr,
    // which throws when the start lies past the end.
    return line.size() > 28 ? line.substr(28) : std::string();
}

TEST(LogLine, GoldenLines)
{
    struct Case {
        std::string_view name;
        nanoseconds fraction;
        Level level;
        std::string_view target;
        std::string_view message;
        std::vector<Field> fields;
        std::string_view expected;
    };
    Case const cases[] = {
        { "starting event", 123456789ns, Level::Info, server_target, "Velmora server starting",
            { text("version", "0.1.0"), display("data_dir", "/srv/v"), display("bind", "0.0.0.0:8443") },
            "2024-05-06T07:08:09.123456Z  INFO velmora_server: Velmora server starting version=\"0.1.0\" data_dir=/srv/v bind=0.0.0.0:8443\n" },
        { "zero fraction keeps six digits, no fields", 0ns, Level::Warn, server_target,
            "/admin browser dashboard is ENABLED (--enable-web-admin set). Only do this on a trusted LAN.", {},
            "2024-05-06T07:08:09.000000Z  WARN velmora_server: /admin browser dashboard is ENABLED (--enable-web-admin set). Only do this on a trusted LAN.\n" },
        { "five-letter levels", 1000ns, Level::Error, trace_target, "response failed",
            { display("classification", "Status code: 500"), display("latency", "3 ms") },
            "2024-05-06T07:08:09.000001Z ERROR velmora_http::trace: response failed classification=Status code: 500 latency=3 ms\n" },
        { "debug", 0ns, Level::Debug, http_target, "started processing request", {},
            "2024-05-06T07:08:09.000000Z DEBUG velmora_server::http: started processing request\n" },
        { "trace", 0ns, Level::Trace, http_target, "x", {}, "2024-05-06T07:08:09.000000Z TRACE velmora_server::http: x\n" },
        { "text is quoted with escapes", 0ns, Level::Info, server_target, "m",
            { text("detail", "say \"hi\" \\ 'ok' caf\u00e9") },
            "2024-05-06T07:08:09.000000Z  INFO velmora_server: m detail=\"say \\\"hi\\\" \\\\ 'ok' caf\u00e9\"\n" },
        { "display values stay bare, backslashes kept", 0ns, Level::Info, app_state_target, "bootstrap admin created",
            { display("user_id", "7d9c"), display("email", "a@b.example"), display("path", "C:\\data\\notes") },
            "2024-05-06T07:08:09.000000Z  INFO velmora_server::app_state: bootstrap admin created user_id=7d9c email=a@b.example path=C:\\data\\notes\n" },
        { "control characters never reach the line", 0ns, Level::Info, server_target, "one\ntwo\r\x1b[31mred",
            { display("who", "x\n2024-01-01T00:00:00.000000Z  INFO velmora_server: forged"), text("t", std::string("a\tb\0c\x7f\u0085\u009b", 10)) },
            "2024-05-06T07:08:09.000000Z  INFO velmora_server: one\\ntwo\\r\\u{1b}[31mred "
            "who=x\\n2024-01-01T00:00:00.000000Z  INFO velmora_server: forged t=\"a\\tb\\0c\\u{7f}\\u{85}\\u{9b}\"\n" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(format_line(fixed_time(test.fraction), test.level, test.target, test.message, test.fields, Colour::Off), test.expected);
    }
}

TEST(LogLine, ColourOnlyAddsSequences)
{
    std::vector<Field> fields { text("version", "0.1.0"), display("addr", "127.0.0.1:8443") };
    auto const time = fixed_time(5us);
    for (auto level : { Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error }) {
        auto plain = format_line(time, level, server_target, "server listening", fields, Colour::Off);
        auto coloured = format_line(time, level, server_target, "server listening", fields, Colour::On);
        // Without this check a formatter that ignored Colour::On would pass, because stripping
        // nothing from a plain line also gives the plain line.
        EXPECT_NE(coloured.find('\x1b'), std::string::npos);
        EXPECT_EQ(plain.find('\x1b'), std::string::npos);
        EXPECT_EQ(strip_ansi(coloured), plain);
    }
}

TEST(LogFilter, DecidesByMostSpecificDirective)
{
    struct Case {
        std::optional<std::string> variable;
        Level level;
        std::string_view target;
        bool passes;
    };
    // A directive covers its target and whatever follows it after "::", so velmora_server covers
    // velmora_server::db but not velmora_serverx. The longest match decides: with
    // "warn,velmora_server::http=trace", velmora_server::http passes at Trace while velmora_server
    // falls to the bare warn and drops Info. When a target is given twice, as debug and then
    // error, the later one holds.
    Case const cases[] = {
        // Default filter: the server and the request tracing at INFO.
        { std::nullopt, Level::Info, "velmora_server", true },
        { std::nullopt, Level::Debug, "velmora_server", false },
        { std::nullopt, Level::Info, "velmora_server::app_state", true },
        { std::nullopt, Level::Info, "velmora_http::trace", true },
        { std::nullopt, Level::Debug, "velmora_http::trace", false },
        { std::nullopt, Level::Error, "velmora_http::serve", false },
        { std::nullopt, Level::Error, "some_library", false },
        { std::nullopt, Level::Error, "velmora_serverx", false },
        // A bare level covers every target.
        { "debug", Level::Debug, "some_library", true },
        { "debug", Level::Trace, "velmora_server", false },
        { "WARN", Level::Warn, "velmora_http::serve", true },
        // Directives replace the default as a whole.
        { "velmora_server=info,velmora_server::http=debug", Level::Debug, "velmora_server::http", true },
        { "velmora_server=info,velmora_server::http=debug", Level::Debug, "velmora_server::http::inner", true },
        { "velmora_server=info,velmora_server::http=debug", Level::Debug, "velmora_server", false },
        { "velmora_server=info,velmora_server::http=debug", Level::Error, "velmora_http::trace", false },
        { "warn,velmora_server::http=trace", Level::Info, "velmora_server", false },
        { "warn,velmora_server::http=trace", Level::Trace, "velmora_server::http", true },
        { "warn,velmora_server::http=trace", Level::Warn, "other", true },
        { "velmora_server=off", Level::Error, "velmora_server", false },
        // A bare word is a target at every level, not a broken level.
        { "chatty", Level::Trace, "chatty::inner", true },
        { "chatty", Level::Error, "velmora_server", false },
        { "velmora_server", Level::Trace, "velmora_server::db", true },
        { " velmora_server = debug , ", Level::Debug, "velmora_server", true },
        { "velmora_server=debug,velmora_server=error", Level::Warn, "velmora_server", false },
        // Invalid filters fall back to the default.
        { "velmora_server=loud", Level::Info, "velmora_server", true },
        { "velmora_server=loud", Level::Info, "velmora_http::trace", true },
        { "=info", Level::Info, "velmora_server", true },
        { "velmora_server[request]=debug", Level::Debug, "velmora_server", false },
        { "", Level::Info, "velmora_server", true },
        { ",,", Level::Error, "other", false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.variable.value_or("<unset>") + " " + std::string(test.target));
        // from_variable gives a usable filter for unset and invalid text too, so enabled can be
        // called on the result without a check.
        EXPECT_EQ(Filter::from_variable(test.variable).enabled(test.level, test.target), test.passes);
    }
}

TEST(LogFilter, InvalidTextsDoNotParse)
{
    // These texts yield no filter at all from parse; falling back to the default is left to
    // from_variable, as the table above shows. Stray commas are accepted only beside a real
    // directive, so " , " fails here.
    for (std::string_view text : { "", " , ", "a=b=c", "x=", "=debug", "a b=info", "velmora{x}=info" })
        EXPECT_FALSE(Filter::parse(text).has_value()) << text;
}

TEST(LogSettings, NoColorNeedsANonEmptyValidValue)
{
    struct Case {
        std::optional<std::string> no_color;
        Colour expected;
    };
    // The value is not read as a yes or no, so "false" switches colour off just as "1" does. The
    // bytes ff fe are not valid UTF-8 and count as if the variable were unset.
    Case const cases[] = {
        { std::nullopt, Colour::On },
        { "", Colour::On },
        { "1", Colour::Off },
        { "false", Colour::Off },
        { "\xff\xfe", Colour::On },
    };
    for (auto const& test : cases)
        EXPECT_EQ(colour_from_no_color(test.no_color), test.expected) << test.no_color.value_or("<unset>");

    // The lookup is passed in as a function, so the test leaves the environment of the process
    // alone. Names other than the two below read as unset.
    auto settings = settings_from_environment("x.log", [](std::string const& name) -> std::optional<std::string> {
        if (name == "NO_COLOR")
            return "1";
        if (name == "VELMORA_LOG")
            return "debug";
        return std::nullopt;
    });
    EXPECT_FALSE(settings.colour);
    // The filter is carried as the raw text of the variable, not as a parsed Filter.
    EXPECT_EQ(settings.filter, "debug");
    EXPECT_EQ(settings.file, std::filesystem::path("x.log"));
}

// Each test gets its own console file and log file, and leaves no pipeline.
class LogPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_console_path = m_dir / "console.txt";
        m_console_fd = ::open(m_console_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // When this fails, gtest skips the test body but still runs TearDown.
        ASSERT_GE(m_console_fd, 0);
    }
    void TearDown() override
    {
        // The pipeline must go before the descriptor does, or a later write could hit a closed
        // number or one reused for another file. This also runs in tests that never called init or
        // have already called shutdown, so shutdown has to accept both.
        shutdown();
        ::close(m_console_fd);
    }

    // The file has no default value, so each test states whether it wants one. Leaving out the
    // filter selects the default filter.
    Settings settings(std::optional<std::filesystem::path> file, bool colour = false, std::optional<std::string> filter = {}) const
    {
        return Settings { .filter = std::move(filter), .colour = colour, .file = std::move(file), .console_fd = m_console_fd };
    }
    // Tests call this while the pipeline is still installed, so a line has to be in the file by
    // the time the logging call returns. Buffering lines until shutdown would break them.
    std::string console() const { return test::read_file(m_console_path); }

    test::TempDir m_dir;
    std::filesystem::path m_console_path;
    int m_console_fd = -1;
};

TEST_F(LogPipeline, FileIsAppendedUncolouredWhileConsoleIsColoured)
{
    // The older line must survive as the first line, which shows that init appends instead of
    // truncating.
    auto const log_path = m_dir.write_file("server.log", "an older line\n");
    // init returns nothing on success and the error text on failure.
    ASSERT_EQ(init(settings(log_path, true)), std::nullopt);
    info(server_target, "log file output enabled", { display("log_file", log_path.string()) });
    debug(server_target, "below the default filter");
    // Dropped in spite of its level, because the default filter covers velmora_server and
    // velmora_http::trace only.
    error(serve_target, "accept error: too many open files");
    info(server_target, "server listening", { display("addr", "127.0.0.1:8443") });

    auto const file = test::lines_of(test::read_file(log_path));
    // One older line plus the two events that pass the filter. It is an ASSERT because the
    // indexing below needs all three.
    ASSERT_EQ(file.size(), 3u) << test::read_file(log_path);
    EXPECT_EQ(file[0], "an older line");
    EXPECT_EQ(after_time(file[1]), " INFO velmora_server: log file output enabled log_file=" + log_path.string());
    EXPECT_EQ(after_time(file[2]), " INFO velmora_server: server listening addr=127.0.0.1:8443");

    auto const console_text = console();
    EXPECT_NE(console_text.find('\x1b'), std::string::npos);
    auto const console_lines = test::lines_of(strip_ansi(console_text));
    ASSERT_EQ(console_lines.size(), 2u);
    // The lines are compared with their times included, so both outputs must show the same
    // timestamp for one event.
    EXPECT_EQ(console_lines[0], file[1]);
    EXPECT_EQ(console_lines[1], file[2]);
}

TEST_F(LogPipeline, FilterVariableReplacesDefault)
{
    ASSERT_EQ(init(settings(std::nullopt, false, "velmora_server=debug")), std::nullopt);
    EXPECT_TRUE(enabled(Level::Debug, server_target));
    debug(server_target, "visible");
    // The default filter would let this through at Error. It is dropped here because the variable
    // names velmora_server alone.
    error(trace_target, "response failed");
    auto const lines = test::lines_of(console());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(after_time(lines[0]), "DEBUG velmora_server: visible");
}

TEST_F(LogPipeline, UnopenableFileFailsWithSystemTextAndLogsNothing)
{
    // The folder is never created, so opening the file fails with ENOENT, whose system text is
    // expected below.
    auto const result = init(settings(m_dir / "missing-folder" / "server.log"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "No such file or directory");
    // A failed init must leave nothing behind, not even the console half, although the console
    // descriptor itself is valid.
    info(server_target, "nothing is installed");
    EXPECT_EQ(console(), "");
}

TEST_F(LogPipeline, NothingIsLoggedBeforeInit)
{
    // Holds only because TearDown of earlier tests removed their pipeline; one left over in the
    // process would make this true.
    EXPECT_FALSE(enabled(Level::Error, server_target));
    info(server_target, "dropped");
    EXPECT_EQ(console(), "");
}

TEST_F(LogPipeline, LineReachesPipeReaderAtOnce)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    auto pipe_settings = settings(std::nullopt);
    pipe_settings.console_fd = ends[1];
    ASSERT_EQ(init(pipe_settings), std::nullopt);
    info(server_target, "server listening", { display("addr", "127.0.0.1:1") });

    pollfd readable { ends[0], POLLIN, 0 };
    ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "no line within five seconds";
    char buffer[512];
    // A single read has to return the whole line with its newline, so the logger must hand it over
    // in one write. The line is far shorter than the 512-byte buffer.
    auto got = ::read(ends[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    EXPECT_EQ(after_time(std::string(buffer, static_cast<std::size_t>(got))), " INFO velmora_server: server listening addr=127.0.0.1:1\n");
    // TearDown would call shutdown too late for this test, since the pipe it logs to is closed
    // right here.
    shutdown();
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(LogPipeline, LinesOfManyThreadsNeverInterleave)
{
    auto const log_path = m_dir / "threads.log";
    ASSERT_EQ(init(settings(log_path)), std::nullopt);
    constexpr int thread_count = 8;
    constexpr int lines_per_thread = 200;
    // Longer than PIPE_BUF, so only the logger's own serialisation keeps them whole.
    std::string const padding(6000, 'x');
    std::vector<std::thread> threads;
    for (int thread = 0; thread < thread_count; ++thread) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The padding is captured by reference, which holds because the threads are joined before
        // it goes out of scope.
        threads.emplace_back([&, thread] {
            for (int line = 0; line < lines_per_thread; ++line)
                info(server_target, "tick", { display("thread", std::to_string(thread)), display("pad", padding) });
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::string const head = "  INFO velmora_server: tick thread=";
    std::string const tail = " pad=" + padding;
    for (auto const& path : { m_console_path, log_path }) {
        auto const lines = test::lines_of(test::read_file(path));
        ASSERT_EQ(lines.size(), std::size_t { thread_count * lines_per_thread }) << path;
        std::vector<int> per_thread(thread_count, 0);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            auto const& line = lines[index];
            // Cuts after the Z, one character earlier than after_time, so the separating space
            // stays. That is why the expected head starts with two spaces, the second being the
            // padding of INFO.
            auto const rest = line.size() > 27 ? std::string_view(line).substr(27) : std::string_view();
            // The 1 stands for the single digit of the thread number, so thread_count must not
            // exceed 10. Checking start, end and exact length together leaves no room for text
            // from another thread.
            ASSERT_TRUE(rest.starts_with(head) && rest.size() == head.size() + 1 + tail.size() && rest.ends_with(tail))
                << path << " line " << index;
            ++per_thread.at(static_cast<std::size_t>(rest[head.size()] - '0'));
        }
        // The total of 1600 lines alone could hide a line lost by one thread and doubled by
        // another; 200 for each thread rules that out.
        for (int count : per_thread)
            EXPECT_EQ(count, lines_per_thread);
    }
}

} // namespace
} // namespace velmora::log
