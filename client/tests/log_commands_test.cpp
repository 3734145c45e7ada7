/*
 * Drives the log commands directly, without a dispatcher or a second process. A page's entry goes
 * through log_frontend into a facade with a real file log, and the test reads what the file
 * gained. The folder commands work on a fixed data folder and a launcher that records its targets,
 * so the tests see both what was created on disk and what would have been opened.
 */
#include "client_test_support.hpp"

#include "logging/log_commands.hpp"
#include "logging/file_logger.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(LogFrontend, LevelsMapCaseInsensitivelyAndTheTargetMovesIntoTheMessage)
{
    test::TempDir dir;
    logging::Facade facade;
    system_log::install(facade, dir.path(), test::fixed_time);
    auto const log_path = dir / "velmora.log";
    // The announcement written by install is already in the file, so sizes are measured from here
    // and not from zero.
    auto const announced = test::read_file(log_path).size();

    struct Case {
        std::string_view level;
        std::optional<std::string_view> written; // the level part, or nothing written
    };
    // Unknown and empty levels count as info. Debug and trace are recognised but lie below the
    // Info level that install sets, so they write nothing.
    Case const cases[] = {
        { "WARNING", "[WARN ]" }, { "warn", "[WARN ]" }, { "Error", "[ERROR]" }, { "err", "[ERROR]" },
        { "info", "[INFO ]" }, { "INFO", "[INFO ]" }, { "", "[INFO ]" }, { "nonsense", "[INFO ]" },
        { "debug", std::nullopt }, { "TRACE", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const before = test::read_file(log_path).size();
        logger::log_frontend({ std::string(c.level), "x", "y" }, facade);
        // Cutting at the earlier size leaves just what this one call wrote.
        auto const added = test::read_file(log_path).substr(before);
        if (!c.written) {
            EXPECT_EQ(added, "") << c.level;
            continue;
        }
        EXPECT_EQ(added, fmt::format("2026-03-01T08:15:02.045Z  {} velmora_lib::frontend - [x] y\n", *c.written)) << c.level;
    }
    EXPECT_GT(test::read_file(log_path).size(), announced);

    // Without a sink nothing is written anywhere, and nothing fails.
    logging::Facade no_sink;
    logger::log_frontend({ "error", "x", "y" }, no_sink);
}

TEST(LogDirectory, OpeningRecreatesAMissingFolderAndHandsItToTheLauncher)
{
    test::TempDir dir;
    auto const folder = dir / "data" / "velmora";
    storage::FixedAppDirs app_dirs(folder);

    // The log path is answered while no log file exists.
    EXPECT_EQ(*logger::log_file_path(app_dirs), (folder / "velmora.log").string());
    // Asking for the path must not create the folder; that is left to open_log_directory.
    EXPECT_FALSE(std::filesystem::exists(folder));

    platform::RecordingLauncher launcher;
    ASSERT_TRUE(logger::open_log_directory(app_dirs, launcher).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(launcher.targets(), std::vector<std::string> { folder.string() });
}

TEST(LogDirectory, FailuresNameTheirStep)
{
    test::TempDir dir;
    dir.write_file("file-in-the-way", "x");

    // A file at the folder's path counts as present: nothing is created, the launcher still runs.
    platform::RecordingLauncher launcher;
    storage::FixedAppDirs file_in_place(dir / "file-in-the-way");
    EXPECT_TRUE(logger::open_log_directory(file_in_place, launcher).has_value());
    EXPECT_EQ(launcher.targets(), std::vector<std::string> { (dir / "file-in-the-way").string() });
    // The file must come through unchanged in kind, not be replaced by a folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file-in-the-way"));

    struct Case {
        std::string_view name;
        std::optional<std::filesystem::path> folder;
        std::optional<std::string> launcher_failure;
        std::string expected;
        // Whether the launcher was reached. It is true for failed launches too, because the
        // recorder notes the target even when it reports a failure.
        bool launched;
        // Rows that leave this out use the desktop of the build, so the plain "launch fails" row
        // holds only where the file manager is called "file manager".
        platform::Desktop desktop = platform::this_desktop;
    };
    // The rows follow the order of the steps: resolving the folder, creating it, launching. The
    // first two must stop before the launcher. The three launch rows share one folder, which the
    // first of them creates; the desktop changes only the name in the message.
    Case const cases[] = {
        { "unresolved", std::nullopt, std::nullopt, "cannot resolve project directories", false },
        { "cannot create", dir / "file-in-the-way" / "below", std::nullopt, "Not a directory (os error 20)", false },
        { "launch fails", dir / "fine", "no handler", "could not launch file manager: no handler", true },
        { "launch fails on macOS", dir / "fine", "no handler", "could not launch Finder: no handler", true, platform::Desktop::MacOS },
        { "launch fails on Windows", dir / "fine", "The system cannot find the file specified. (os error 2)",
            "could not launch Explorer: The system cannot find the file specified. (os error 2)", true, platform::Desktop::Windows },
    };
    for (auto const& c : cases) {
        platform::RecordingLauncher recorder(c.launcher_failure);
        storage::FixedAppDirs app_dirs(c.folder);
        auto const opened = logger::open_log_directory(app_dirs, recorder, platform::file_manager_name_of(c.desktop));
        ASSERT_TRUE(opened.has_error()) << c.name;
        EXPECT_EQ(opened.error().display(), c.expected) << c.name;
        EXPECT_EQ(recorder.targets().size(), c.launched ? 1u : 0u) << c.name;
    }
    // Without a data folder there is no path to build, so this command fails with the same text as
    // opening the folder does.
    EXPECT_EQ(logger::log_file_path(storage::FixedAppDirs(std::nullopt)).error().display(), "cannot resolve project directories");
}

} // namespace
} // namespace velmora
