// Window behaviours that need a run of their own: storage across restarts,
// downloads to the place the save dialog gives, and files dropped on the page.

#include "shell/shell_run.hpp"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using nlohmann::json;

class ScenarioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_x_server = new XvfbServer; }
    static void TearDownTestSuite() { delete s_x_server; }
    static XvfbServer const& x_server() { return *s_x_server; }

    TempDir m_home;

private:
    static inline XvfbServer* s_x_server = nullptr;
};

TEST_F(ScenarioTest, LocalStorageSurvivesARestartWithTheSameDataFolder)
{
    json const setup = { { "page", { { "scenario", "storage" } } } };
    for (auto const& expected : { json(nullptr), json("1") }) {
        ShellHostRun run(x_server(), m_home.path(), setup);
        auto const report = run.wait_report();
        ASSERT_FALSE(report.is_null()) << run.output();
        EXPECT_EQ(report["storage"]["before"], expected);
        EXPECT_EQ(run.stop(), 0) << run.output();
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_home / "data" / "velmora" / "webkit"));
}

TEST_F(ScenarioTest, ADownloadIsWrittenWhereTheSaveDialogSaysAndACancelWritesNothing)
{
    auto const chosen = m_home / "chosen" / "saved.vmbak";
    std::filesystem::create_directories(chosen.parent_path());
    struct Case {
        char const* name;
        json save_path;
        bool written;
    };
    Case const cases[] = { { "saved", chosen.string(), true }, { "cancelled", nullptr, false } };
    for (auto const& c : cases) {
        std::filesystem::remove(chosen);
        json const setup = { { "page", { { "scenario", "download" }, { "downloadName", "velmora-backup-2025-03-04T09-05-07.vmbak" } } },
            { "dialogs", { { "save_path", c.save_path } } } };
        ShellHostRun run(x_server(), m_home.path(), setup);
        auto const report = run.wait_report();
        ASSERT_FALSE(report.is_null()) << c.name << run.output();
        // The page stays where it was while the download goes on.
        EXPECT_EQ(report["download"]["href"], "velmora://app/") << c.name;
        EXPECT_TRUE(wait_until([&] { return !run.recorded("dialogs.txt").empty(); }, std::chrono::seconds(10))) << c.name;
        EXPECT_EQ(run.recorded("dialogs.txt"), std::vector<std::string> { "save default=velmora-backup-2025-03-04T09-05-07.vmbak" }) << c.name;
        if (c.written) {
            EXPECT_TRUE(wait_until([&] { return read_text(chosen) == "velmora backup bytes\n"; }, std::chrono::seconds(10))) << c.name;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_FALSE(std::filesystem::exists(chosen)) << c.name;
            EXPECT_TRUE(std::filesystem::is_empty(chosen.parent_path())) << c.name;
        }
        EXPECT_EQ(run.stop(), 0) << c.name << run.output();
    }
}

} // namespace
} // namespace velmora::test
