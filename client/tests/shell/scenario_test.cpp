// Window behaviours that need a run of their own: storage across restarts,
// downloads to the place the save dialog gives, files dropped on the page,
// and tooltips whose element went away.

#include "shell/shell_run.hpp"

#include <gtest/gtest.h>

#include <sstream>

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

TEST_F(ScenarioTest, ADownloadGoesWhereTheSaveDialogSaysACancelWritesNothingAndThePageLearnsWhich)
{
    auto const chosen = m_home / "chosen" / "saved.vmbak";
    std::filesystem::create_directories(chosen.parent_path());
    struct Case {
        char const* name;
        json save_path;
        bool written;
        json ended;
    };
    auto const suggested = "velmora-backup-2025-03-04T09-05-07.vmbak";
    Case const cases[] = {
        { "saved", chosen.string(), true, { { "suggested", suggested }, { "outcome", "saved" }, { "file_name", "saved.vmbak" } } },
        { "cancelled", nullptr, false, { { "suggested", suggested }, { "outcome", "cancelled" }, { "file_name", nullptr } } },
    };
    for (auto const& c : cases) {
        std::filesystem::remove(chosen);
        json const setup = { { "page", { { "scenario", "download" }, { "downloadName", "velmora-backup-2025-03-04T09-05-07.vmbak" } } },
            { "dialogs", { { "save_path", c.save_path } } } };
        ShellHostRun run(x_server(), m_home.path(), setup);
        auto const report = run.wait_report();
        ASSERT_FALSE(report.is_null()) << c.name << run.output();
        // The page stays where it was while the download goes on.
        EXPECT_EQ(report["download"]["href"], "velmora://app/") << c.name;
        // The page learns the name the user chose, or that nothing was saved.
        EXPECT_EQ(report["download"]["ended"], c.ended) << c.name;
        EXPECT_TRUE(wait_until([&] { return !run.recorded("dialogs.txt").empty(); }, std::chrono::seconds(10))) << c.name;
        EXPECT_EQ(run.recorded("dialogs.txt"), std::vector<std::string> { "save default=velmora-backup-2025-03-04T09-05-07.vmbak" }) << c.name;
        if (c.written)
            EXPECT_TRUE(wait_until([&] { return read_text(chosen) == "velmora backup bytes\n"; }, std::chrono::seconds(10))) << c.name;
        EXPECT_EQ(run.stop(), 0) << c.name << run.output();
        // Once the host has ended, nothing can still be on its way to the disk.
        if (!c.written) {
            EXPECT_FALSE(std::filesystem::exists(chosen)) << c.name;
            EXPECT_TRUE(std::filesystem::is_empty(chosen.parent_path())) << c.name;
        }
    }
}

// Drags from a small GTK source window to the page with xdotool: moves in
// steps, so both X clients see the motion the drag protocol needs.
void drag(XvfbServer const& x_server, int from_x, int from_y, int to_x, int to_y)
{
    xdotool(x_server, { "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1" });
    constexpr int steps = 12;
    for (int step = 1; step <= steps; ++step) {
        xdotool(x_server, { "mousemove", std::to_string(from_x + (to_x - from_x) * step / steps), std::to_string(from_y + (to_y - from_y) * step / steps) });
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool(x_server, { "mouseup", "1" });
}

TEST_F(ScenarioTest, AFileDroppedOnThePageReachesItsDropHandlerAndNothingNavigatesAway)
{
    auto const file = m_home.write_file("visit notes.enex", "<en-export/>");
    ShellHostRun run(x_server(), m_home.path(), { { "page", { { "scenario", "drop" } } } });
    ASSERT_EQ(run.wait_report(), json({ { "ready", true } })) << run.output();
    ProcessOptions source_options;
    source_options.args = { file.string(), "1300", "500" };
    source_options.env = { { "DISPLAY", x_server().display() }, { "GDK_BACKEND", "x11" } };
    auto source = ChildProcess::start(VELMORA_DRAG_SOURCE_BINARY, source_options);
    ASSERT_TRUE(source->wait_for_stdout("ready")) << source->stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Outside the drop zone first: the page does not take it, and the view
    // must not open the file in its place.
    drag(x_server(), 1400, 600, 900, 600);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    drag(x_server(), 1400, 600, 200, 150);
    ASSERT_TRUE(wait_until([&] { return run.wait_report(std::chrono::seconds(1)).contains("drop"); }, std::chrono::seconds(20))) << run.output();
    auto const report = run.wait_report();
    // The drop reaches the page's own handler: the shell takes nothing.
    // FIXME: WebKitGTK 2.50 gives this synthetic drag (a GTK 3 source under
    // Xvfb) neither a "Files" entry nor the URI list's text, so
    // dataTransfer.files is not asserted here; see the README's hand check.
    auto const types = report["drop"]["types"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(types.begin(), types.end(), "text/uri-list"), types.end()) << report.dump();
    EXPECT_EQ(report["drop"]["href"], "velmora://app/");
    EXPECT_EQ(run.stop(), 0) << run.output();
}

// Whether a tooltip shows: GTK draws one in an override-redirect window of
// its own, the only such window the host maps.
bool tooltip_showing(XvfbServer const& x_server)
{
    ProcessOptions options;
    options.env = { { "DISPLAY", x_server.display() } };
    options.args = { "-root", "-children" };
    auto const children = run_command("/usr/bin/xwininfo", options, std::chrono::seconds(10));
    std::istringstream lines(children.out);
    for (std::string line; std::getline(lines, line);) {
        auto const start = line.find("0x");
        if (start == std::string::npos || line.find("children:") != std::string::npos || line.find("Root window") != std::string::npos
            || line.find("Parent window") != std::string::npos)
            continue;
        options.args = { "-id", line.substr(start, line.find(' ', start) - start) };
        auto const window = run_command("/usr/bin/xwininfo", options, std::chrono::seconds(10)).out;
        if (window.find("Map State: IsViewable") != std::string::npos && window.find("Override Redirect State: yes") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(ScenarioTest, ATooltipGoesWithItsElementAndTheNextOneStillComes)
{
    auto const remove_when = m_home / "remove-now";
    ShellHostRun run(x_server(), m_home.path(), { { "page", { { "scenario", "tooltip" }, { "removeWhen", remove_when.string() } } } });
    ASSERT_EQ(run.wait_report(), json({ { "ready", true } })) << run.output();
    // The window sits at 0,0 on the bare X server, so page and screen agree.
    ASSERT_TRUE(xdotool(x_server(), { "mousemove", "1100", "440" }));
    ASSERT_TRUE(wait_until([&] { return tooltip_showing(x_server()); }, std::chrono::seconds(20))) << "no tooltip over the first button";

    // The element goes while the pointer rests: its tooltip must go too.
    m_home.write_file("remove-now", "");
    ASSERT_TRUE(wait_until([&] { return run.wait_report(std::chrono::seconds(1)).contains("tooltip"); }, std::chrono::seconds(20))) << run.output();
    EXPECT_TRUE(wait_until([&] { return !tooltip_showing(x_server()); }, std::chrono::seconds(10))) << "the tooltip stayed without its element";

    // Taking one down leaves the view its tooltips: the next element's comes.
    ASSERT_TRUE(xdotool(x_server(), { "mousemove", "1100", "730" }));
    EXPECT_TRUE(wait_until([&] { return tooltip_showing(x_server()); }, std::chrono::seconds(20))) << "no tooltip over the second button";
    EXPECT_EQ(run.stop(), 0) << run.output();
}

} // namespace
} // namespace velmora::test
