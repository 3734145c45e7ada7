/*
 * Runs the file log against real files in temporary folders, first through a logger opened
 * directly and then through install on a facade. The rotation tests put a velmora.log of a chosen
 * size in place before opening the logger, so that one more line lands just above or exactly on
 * the limit. They then read velmora.log and velmora.log.1 back to see which generation holds which
 * bytes. The install tests look at the sink, the level and the report on standard error, and the
 * death tests let a forked child end in a panic and read the log it leaves behind.
 */
#include "client_test_support.hpp"

#include "logging/panic.hpp"
#include "logging/file_logger.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace velmora {
namespace {

using logging::Level;

// Turns a failed open into an exception, so a test stops there instead of going on without a
// logger. Files a test wants to find in place must be written before this call. The fixed clock
// makes the timestamps constant, which lets tests compare whole lines.
std::unique_ptr<system_log::FileLogger> open_logger(test::TempDir const& dir)
{
    auto logger = system_log::FileLogger::open(dir / "velmora.log", test::fixed_time);
    if (!logger)
        throw std::system_error(logger.error());
    return std::move(*logger);
}

// A record whose whole line is `line_size` bytes long.
std::string message_for_line(std::size_t line_size)
{
    // Formatting an empty message measures all that surrounds it, line end included: 49 bytes
    // here, so a 200-byte line carries 151 x's. The subtraction is unsigned, so line_size must not
    // be smaller than this overhead. The level and target must match those the caller logs with,
    // or the line gets another length.
    auto const overhead = system_log::format_line(test::fixed_time(), Level::Info, "velmora_lib", "").size();
    return std::string(line_size - overhead, 'x');
}

TEST(FileLogRotation, ALineThatCrossesTheLimitEndsTheOldGeneration)
{
    test::TempDir dir;
    // 2,097,000 bytes leave room for 152 more before the limit of 2,097,152, so the 200-byte line
    // goes 48 past it.
    dir.write_file("velmora.log", std::string(2'097'000, 'a'));
    dir.write_file("velmora.log.1", "the older generation\n");
    auto logger = open_logger(dir);

    logger->log({ Level::Info, "velmora_lib", message_for_line(200) });

    auto const rotated = test::read_file(dir / "velmora.log.1");
    // The crossing line is written first and the file is moved afterwards, so the rotated file
    // holds all 2,097,200 bytes and the line is not split between generations.
    EXPECT_EQ(rotated.size(), 2'097'200u);
    // One older generation is kept: the rotation replaces the velmora.log.1 that was there.
    EXPECT_EQ(rotated.find("the older generation"), std::string::npos);
    EXPECT_TRUE(rotated.ends_with(system_log::format_line(test::fixed_time(), Level::Info, "velmora_lib", message_for_line(200))));
    ASSERT_TRUE(std::filesystem::exists(dir / "velmora.log"));
    // The new file is created by the rotation itself, not by the next write.
    EXPECT_EQ(std::filesystem::file_size(dir / "velmora.log"), 0u);

    // The next line starts the new generation.
    logger->log({ Level::Warn, "velmora_lib", "after" });
    EXPECT_EQ(test::read_file(dir / "velmora.log"), "2026-03-01T08:15:02.045Z  [WARN ] velmora_lib - after\n");
}

TEST(FileLogRotation, ExactlyAtTheLimitDoesNotRotate)
{
    test::TempDir dir;
    // The 100-byte line brings the file to 2,097,152 bytes exactly. Rotation needs a size above
    // the limit, so reaching it is not enough.
    dir.write_file("velmora.log", std::string(2'097'152 - 100, 'a'));
    auto logger = open_logger(dir);
    logger->log({ Level::Info, "velmora_lib", message_for_line(100) });
    EXPECT_FALSE(std::filesystem::exists(dir / "velmora.log.1"));
    EXPECT_EQ(std::filesystem::file_size(dir / "velmora.log"), 2'097'152u);
}

TEST(FileLogRotation, ARotationThatCannotHappenKeepsWritingAndRetries)
{
    test::TempDir dir;
    dir.write_file("velmora.log", std::string(2'097'000, 'a'));
    // Writing a file below velmora.log.1 makes that name a folder with content, which a rename of
    // the log file cannot replace.
    dir.write_file("velmora.log.1/keep", "a folder in the way");
    auto logger = open_logger(dir);

    logger->log({ Level::Info, "velmora_lib", message_for_line(200) });
    logger->log({ Level::Info, "velmora_lib", "second" });
    // Both lines must be in the one file: the failed rotation neither loses the line that caused
    // it nor stops the one after it.
    EXPECT_EQ(std::filesystem::file_size(dir / "velmora.log"), 2'097'200u + system_log::format_line(test::fixed_time(), Level::Info, "velmora_lib", "second").size());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "velmora.log.1"));

    // Once the way is clear, the next write rotates.
    std::filesystem::remove_all(dir / "velmora.log.1");
    // The file is still over the limit, so this short line is enough to set off the rotation. It
    // is written before the move and therefore ends the old generation.
    logger->log({ Level::Info, "velmora_lib", "third" });
    EXPECT_TRUE(test::read_file(dir / "velmora.log.1").ends_with("velmora_lib - third\n"));
    EXPECT_EQ(std::filesystem::file_size(dir / "velmora.log"), 0u);
}

TEST(FileLogRotation, ManyThreadsWriteWholeLinesInOrderAcrossRotations)
{
    test::TempDir dir;
    auto logger = open_logger(dir);
    constexpr int thread_count = 8;
    // The 160,000 lines of 129 to 133 bytes come to about 21 MB, some ten times the limit, so the
    // threads meet several rotations while they write.
    constexpr int lines_per_thread = 20'000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < thread_count; ++thread) {
        // The thread number is captured by value because the loop changes its variable while the
        // workers are already running.
        threads.emplace_back([&, thread] {
            for (int sequence = 0; sequence < lines_per_thread; ++sequence)
                logger->log({ Level::Info, "velmora_lib", fmt::format("thread={} sequence={} {}", thread, sequence, std::string(60, 'p')) });
        });
    }
    // The files may only be read once the writers are done, or the two reads could fall on either
    // side of a rotation.
    for (auto& thread : threads)
        thread.join();

    auto const older = test::read_file(dir / "velmora.log.1");
    auto const newer = test::read_file(dir / "velmora.log");
    // Several rotations happened: the older generation is full, the newer one is not.
    EXPECT_GT(older.size(), system_log::rotation_limit);
    EXPECT_LE(newer.size(), system_log::rotation_limit);

    // What is kept is, per thread, an unbroken run of sequence numbers ending
    // at the last: no line lost, doubled, torn or out of order between the files.
    std::regex const numbers(R"(velmora_lib - thread=(\d+) sequence=(\d+) p{60}$)");
    // Where the kept run of a thread begins, and the number its next line must carry.
    std::map<int, int> first_sequence;
    std::map<int, int> next_sequence;
    std::size_t line_count = 0;
    // Older before newer gives the order of writing. The texts can simply be joined because a
    // generation ends with a whole line.
    for (auto const& line : test::lines_of(older + newer)) {
        ++line_count;
        ASSERT_TRUE(std::regex_match(line, test::log_line_pattern())) << line;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, numbers)) << line;
        int const thread = std::stoi(match[1]);
        int const sequence = std::stoi(match[2]);
        first_sequence.try_emplace(thread, sequence);
        // try_emplace leaves an existing entry alone. If the first line seen of a thread has
        // sequence 15000, both maps start there and the check passes; the entry then becomes
        // 15001, and a next line with 15000 or 15002 fails.
        auto position = next_sequence.try_emplace(thread, sequence).first;
        ASSERT_EQ(sequence, position->second) << "thread " << thread;
        position->second = sequence + 1;
    }
    // A thread that finished early may have all its lines in dropped generations.
    ASSERT_FALSE(next_sequence.empty());
    std::size_t expected_count = 0;
    for (auto const& [thread, next] : next_sequence) {
        EXPECT_EQ(next, lines_per_thread) << "thread " << thread;
        // A run that starts at 15000 and ends at 19999 adds 20000 - 15000 = 5000 lines.
        expected_count += static_cast<std::size_t>(lines_per_thread - first_sequence[thread]);
    }
    EXPECT_EQ(line_count, expected_count);
}

TEST(FileLogInstall, FailureIsReportedOnceAndLeavesNoSink)
{
    test::TempDir dir;
    // A regular file in the path makes it impossible to create the folders below it, which gives
    // the "Not a directory" error expected further down.
    dir.write_file("blocker", "a file where the folder should be");
    logging::Facade facade;
    testing::internal::CaptureStderr();
    system_log::install(facade, dir / "blocker" / "velmora");
    auto const reported = testing::internal::GetCapturedStderr();
    // The whole captured text is compared, so a second report would fail the test as well.
    EXPECT_EQ(reported, fmt::format("velmora: could not open system log at \"{}\": Not a directory (os error 20)\n", (dir / "blocker" / "velmora" / "velmora.log").string()));
    EXPECT_FALSE(facade.has_sink());
    EXPECT_EQ(facade.max_level(), logging::LevelFilter::Off);
}

TEST(FileLogInstall, FirstInstallWinsAndAnnouncesItself)
{
    test::TempDir first;
    test::TempDir second;
    logging::Facade facade;
    system_log::install(facade, first / "nested" / "data", test::fixed_time);
    // The facade already has its sink, so this call must leave both the sink and the second folder
    // untouched.
    system_log::install(facade, second.path(), test::fixed_time);

    auto const log_path = first / "nested" / "data" / "velmora.log";
    // The nested folders did not exist, so install had to create them. Comparing the whole file
    // also shows that the second install added no line to the first log.
    EXPECT_EQ(test::read_file(log_path),
        fmt::format("2026-03-01T08:15:02.045Z  [INFO ] velmora_lib::system_log - system log initialised at \"{}\"\n", log_path.string()));
    EXPECT_FALSE(std::filesystem::exists(second / "velmora.log"));
    EXPECT_EQ(facade.max_level(), logging::LevelFilter::Info);
}

TEST(FileLogInstallDeathTest, FatalWritesThePanicLineReportsAndExitsWith101)
{
    // The fast style forks without re-running the test, so the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    // The statement runs in the forked child, so the sink is installed in the child's copy of the
    // global facade and the parent's stays as it was. Only the exit status, standard error and the
    // files in the folder come back.
    EXPECT_EXIT(
        {
            system_log::install(logging::Facade::global(), dir.path());
            logging::fatal("could not do the thing");
        },
        testing::ExitedWithCode(101), "panicked at .*file_logger_test\\.cpp:[0-9]+:[0-9]+:\ncould not do the thing");
    auto const lines = test::lines_of(test::read_file(dir / "velmora.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.*  \[ERROR\] panic - PANIC at .*file_logger_test\.cpp:\d+:\d+: could not do the thing$)"))) << lines[1];
}

TEST(FileLogInstallDeathTest, AnUncaughtExceptionEndsAsAPanic)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    // An exception that leaves a thread's function calls std::terminate, so the installed handler
    // runs on that thread. An exception carries no source position, hence the unknown location.
    EXPECT_EXIT(
        {
            system_log::install(logging::Facade::global(), dir.path());
            logging::install_terminate_handler();
            std::thread([] { throw std::runtime_error("escaped"); }).join();
        },
        testing::ExitedWithCode(101), "panicked at <unknown location>:\nescaped");
    EXPECT_NE(test::read_file(dir / "velmora.log").find("[ERROR] panic - PANIC at <unknown location>: escaped\n"), std::string::npos);
}

} // namespace
} // namespace velmora
