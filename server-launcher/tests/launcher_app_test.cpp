// The window application's frame logic, driven headless: a real ImGui
// context with no window behind it, and a window that records commands.
#include "fonts.hpp"
#include "launcher_app.hpp"
#include "shortcut.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;

class RecordingWindow final : public WindowCommands {
public:
    bool close_requested() override
    {
        ++close_queries;
        return close_pending;
    }
    void cancel_close() override { close_pending = false; }
    void set_visible(bool value) override { visible = value; }
    void focus() override { ++focus_count; }
    void close() override { closed = true; }

    bool close_pending = false;
    bool visible = true;
    bool closed = false;
    int focus_count = 0;
    int close_queries = 0;
};

constexpr char const* graceful_server = R"(trap 'exit 0' INT
echo ready
while :; do sleep 0.05; done
)";

class LauncherAppFrames : public ::testing::Test {
protected:
    LauncherAppFrames()
    {
        ImGui::CreateContext();
        auto& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = { 560, 540 };
        io.DeltaTime = 1.0f / 5;
        load_launcher_fonts();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Drain clicks other tests may have left in the process-wide queue.
        while (platform::MenuEventQueue::instance().try_receive()) { }
    }
    ~LauncherAppFrames() override { ImGui::DestroyContext(); }

    std::unique_ptr<LauncherApp> make_app(std::optional<std::filesystem::path> exe)
    {
        return std::make_unique<LauncherApp>(LauncherConfig { temp / "data", "127.0.0.1:0" }, std::nullopt, ids, std::move(exe), gui);
    }
    void frame(LauncherApp& app)
    {
        ImGui::NewFrame();
        app.update(gui, window);
        ImGui::Render();
    }
    void click(std::string const& id) { platform::MenuEventQueue::instance().push({ id }); }
    std::size_t count_lines(LauncherApp& app, std::string const& needle)
    {
        auto lines = test::log_lines(*app.server().state());
        return std::count_if(lines.begin(), lines.end(), [&](auto const& line) { return line.find(needle) != std::string::npos; });
    }

    test::TempDir temp;
    test::ScopedEnv config_home { "XDG_CONFIG_HOME", (temp / "config").string() };
    TrayMenuIds ids { "id-show", "id-start", "id-stop", "id-restart", "id-quit" };
    GuiContext gui { nullptr };
    RecordingWindow window;
};

TEST_F(LauncherAppFrames, FirstFrameStartsOnceAndTrayClicksActInQueueOrder)
{
    auto app = make_app(test::write_script(temp / "server", graceful_server));
    frame(*app);
    frame(*app);
    ASSERT_TRUE(test::wait_for_log(*app->server().state(), "ready"));
    EXPECT_EQ(count_lines(*app, "[launcher] starting"), 1u) << "one autostart";

    window.visible = false;
    click("id-start"); // running: nothing happens
    click("some-other-id");
    click("id-quit");
    click("id-show"); // queued after Quit, still handled in the same frame
    frame(*app);
    EXPECT_EQ(count_lines(*app, "[launcher] starting"), 1u);
    EXPECT_EQ(window.focus_count, 1);
    EXPECT_TRUE(app->quit_requested());
    EXPECT_FALSE(window.visible) << "Quit hides the window while the server finishes";
    EXPECT_EQ(count_lines(*app, "[launcher] stop requested (Ctrl+C)"), 1u);

    ASSERT_TRUE(test::wait_until([&] {
        frame(*app);
        return window.closed;
    })) << "the window closes once the server has ended";
    EXPECT_TRUE(test::log_has(*app->server().state(), "[launcher] server exited with code 0"));
    EXPECT_GT(window.close_queries, 3) << "the close request is asked every frame";
}

TEST_F(LauncherAppFrames, ClosingHidesAndTheServerKeepsRunning)
{
    auto app = make_app(test::write_script(temp / "server", graceful_server));
    frame(*app);
    ASSERT_TRUE(test::wait_for_log(*app->server().state(), "ready")) << "Ctrl+C before the trap would end the script otherwise";
    window.close_pending = true;
    frame(*app);
    EXPECT_FALSE(window.close_pending) << "the close was cancelled";
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.closed);
    frame(*app);
    {
        auto& state = *app->server().state();
        std::lock_guard lock(state.mutex);
        EXPECT_TRUE(state.running());
    }
    click("id-show");
    frame(*app);
    EXPECT_TRUE(window.visible);
    click("id-stop");
    frame(*app);
    ASSERT_TRUE(test::wait_for_log(*app->server().state(), "exited with code 0"));
}

TEST_F(LauncherAppFrames, QuitWithNothingRunningClosesAtOnce)
{
    auto app = make_app(std::nullopt);
    frame(*app);
    frame(*app);
    EXPECT_EQ(count_lines(*app, "not found next to the launcher"), 1u);
    click("id-quit");
    frame(*app);
    EXPECT_TRUE(window.closed);
}

TEST_F(LauncherAppFrames, ShortcutOfferIsDecidedByTheMarkerAtCreation)
{
    EXPECT_TRUE(make_app(std::nullopt)->show_shortcut_offer());
    mark_shortcut_offered();
    EXPECT_FALSE(make_app(std::nullopt)->show_shortcut_offer());
}

TEST_F(LauncherAppFrames, EveryFrameAsksForTheNextWithinTheInterval)
{
    auto app = make_app(std::nullopt);
    auto before = GuiContext::Clock::now();
    (void)gui.take_next_frame();
    frame(*app);
    auto next = gui.take_next_frame();
    ASSERT_TRUE(next.has_value());
    EXPECT_LE(*next - before, 250ms);
    EXPECT_GE(*next - before, 150ms);
}

} // namespace
} // namespace velmora::launcher
