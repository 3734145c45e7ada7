// The real `velmora` program, started with its data folder in a temporary
// home and ended by SIGTERM.

#include "client_test_support.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace velmora {
namespace {

// Builds the exact text both output streams must begin with. The log path comes before the folder
// and each line ends in a newline, so a starts_with check also pins the order and the line breaks.
std::string banner_for(std::filesystem::path const& data)
{
    return "==> VELMORA LOG FILE: " + (data / "velmora.log").string() + "\n==> VELMORA APP DATA DIR: " + data.string() + "\n";
}

// Moves on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa".
std::size_t count_of(std::string const& text, std::string_view needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The interface's first line, which proves the packed page ran under its
// policy and the bridge answered.
constexpr std::string_view boot_line = "  [INFO ] velmora_lib::frontend - [main] velmora client booted {ua=";

// A private X server for the tests that open the window.
test::XvfbServer const& x_server()
{
    // Built on the first call and then shared by later callers in this process, so a run of tests
    // that open no window starts no X server.
    static test::XvfbServer const server;
    return server;
}

// Starts the client, waits for its `start`-th interface boot line in the log, then ends it.
test::CommandResult run_until_started(std::filesystem::path const& home, std::filesystem::path const& log_path, std::size_t start)
{
    auto process = test::ChildProcess::start(test::client_binary(), test::client_environment(home, {}, x_server().display()));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The log keeps the lines of earlier starts, so the second run has to wait for a count of 2;
    // waiting for 1 would be met at once by the first run's line. When the deadline passes the
    // loop just ends, and the caller's checks on the log report it.
    while (count_of(test::read_file(log_path), boot_line) < start && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    test::CommandResult result;
    // Stopped before the two streams are read, so that what the client prints while ending can
    // still be in the texts.
    result.exit_code = process->stop(SIGTERM, std::chrono::seconds(10));
    result.out = process->stdout_text();
    result.err = process->stderr_text();
    return result;
}

TEST(Startup, BannerTwiceLogPathNoteAndTheFirstLines)
{
    test::TempDir home;
    auto const data = home / "data" / "velmora";
    auto const log_path = data / "velmora.log";

    // Both runs use the same home: the second must print the whole banner again, extend the log
    // and leave the note file with a single line.
    for (std::size_t start = 1; start <= 2; ++start) {
        auto const result = run_until_started(home.path(), log_path, start);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(result.err.starts_with(banner_for(data))) << result.err;
        EXPECT_TRUE(result.out.starts_with(banner_for(data))) << result.out;
        EXPECT_EQ(test::read_file(data / ".log_path.txt"), log_path.string() + "\n");
    }

    auto const lines = test::lines_of(test::read_file(log_path));
    // Fatal, because the loop below indexes up to lines[5].
    ASSERT_EQ(lines.size(), 6u) << test::read_file(log_path);
    // Each start writes three lines, so indices 0 to 2 belong to the first run and 3 to 5 to the
    // second. The first two of a group are compared by their ending, which leaves the start of the
    // line open.
    for (std::size_t first = 0; first < 6; first += 3) {
        EXPECT_TRUE(lines[first].ends_with("  [INFO ] velmora_lib::system_log - system log initialised at \"" + log_path.string() + "\"")) << lines[first];
        EXPECT_TRUE(lines[first + 1].ends_with("  [INFO ] velmora_lib - velmora client starting up; app_data_dir=\"" + data.string() + "\"")) << lines[first + 1];
        EXPECT_NE(lines[first + 2].find(boot_line), std::string::npos) << lines[first + 2];
    }
}

TEST(Startup, ADataFolderThatCannotBeCreatedStopsBeforeTheBanner)
{
    test::TempDir home;
    home.write_file("data/velmora", "a file where the folder should be");
    auto const result = test::run_command(test::client_binary(), test::client_environment(home.path()), std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 101);
    // The newline at the front of the needle demands that the message begins a line of its own,
    // after some earlier output.
    EXPECT_NE(result.err.find("\ncould not create app data dir: Io(\""), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("==> VELMORA"), std::string::npos);
    EXPECT_EQ(result.out.find("==> VELMORA"), std::string::npos);
}

TEST(Startup, WithoutAFileLogTheConsoleFilterDecides)
{
    struct Case {
        std::optional<std::string> filter;
        bool starting_up_on_stderr;
    };
    // The "starting up" line has level INFO: it shows only when the filter admits that level for
    // velmora_lib, and stays hidden with "warn" or with no filter set.
    Case const cases[] = { { std::nullopt, false }, { "velmora_lib=info", true }, { "warn", false } };
    for (auto const& c : cases) {
        test::TempDir home;
        auto const data = home / "data" / "velmora";
        // A folder where the log file should be: the file log cannot be opened.
        std::filesystem::create_directories(data / "velmora.log");
        auto options = test::client_environment(home.path(), {}, x_server().display());
        if (c.filter)
            options.env.emplace_back("VELMORA_LOG", *c.filter);
        auto process = test::ChildProcess::start(test::client_binary(), options);
        // This message has to appear in all three cases, so it must get through even the "warn"
        // filter.
        ASSERT_TRUE(process->wait_for_stderr("could not open system log")) << process->stderr_text();
        // Waits for the line before SIGTERM is sent; otherwise the client could be ended before
        // printing it and the last check would fail.
        if (c.starting_up_on_stderr)
            EXPECT_TRUE(process->wait_for_stderr("  [INFO ] velmora_lib - velmora client starting up; app_data_dir=\"" + data.string() + "\"\n"));
        EXPECT_EQ(process->stop(SIGTERM), 0);
        EXPECT_EQ(process->stderr_text().find("starting up") != std::string::npos, c.starting_up_on_stderr) << c.filter.value_or("<unset>");
    }
}

TEST(Startup, WithoutADisplayRunningTheApplicationFails)
{
    test::TempDir home;
    auto const result = test::run_command(test::client_binary(), test::client_environment(home.path()), std::chrono::seconds(20));
    // A folder that cannot be created gives the same exit code, so the message checked below is
    // what tells the two failures apart.
    EXPECT_EQ(result.exit_code, 101);
    // After the banner: the window is the last step.
    EXPECT_TRUE(result.err.starts_with("==> VELMORA LOG FILE: ")) << result.err;
    EXPECT_NE(result.err.find("running the application failed: Other(\"cannot open the display (DISPLAY is not set)\")"), std::string::npos) << result.err;
}

} // namespace
} // namespace velmora
