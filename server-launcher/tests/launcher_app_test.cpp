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

// Stands in for the real window: commands only change fields, which the tests read, and tests set
// close_pending to play a click on the close button.
class RecordingWindow final : public WindowCommands {
public:
    bool close_requested() override
    {
        // Counted so that a test can tell whether the application asks in every frame.
        ++close_queries;
        return close_pending;
    }
    void cancel_close() override { close_pending = false; }
    void set_visible(bool value) override
    {
        visible = value;
        // Showing ends the minimised state, as the interface demands; hiding leaves it as it was.
        // So minimise followed by set_visible(true) ends as visible and not minimised.
        minimized = minimized && !value;
    }
    void minimize() override { minimized = true; }
    void focus() override { ++focus_count; }
    void close() override { closed = true; }

    bool close_pending = false;
    bool visible = true;
    bool minimized = false;
    bool closed = false;
    int focus_count = 0;
    int close_queries = 0;
};

// A server that ends with code 0 on Ctrl+C. "ready" is printed after the trap is set, so a test
// that has seen it may send the stop. The shell runs the trap once the current sleep is over,
// within about 0.05 s.
constexpr char const* graceful_server = R"(trap 'exit 0' INT
echo ready
while :; do sleep 0.05; done
)";

// Gives every test a fresh ImGui context, configuration folder and recording window. The menu
// event queue and the tray-host flag belong to the process and outlive a test.
class LauncherAppFrames : public ::testing::Test {
protected:
    LauncherAppFrames()
    {
        ImGui::CreateContext();
        auto& io = ImGui::GetIO();
        // Keeps ImGui from writing its imgui.ini into the working directory.
        io.IniFilename = nullptr;
        io.DisplaySize = { 560, 540 };
        // NewFrame needs a display size and a time step above zero; no platform backend supplies
        // them here.
        io.DeltaTime = 1.0f / 5;
        load_launcher_fonts();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Asking for the pixels builds the font atlas, which a renderer backend would otherwise
        // do. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Drain clicks other tests may have left in the process-wide queue.
        while (platform::MenuEventQueue::instance().try_receive()) { }
    }
    ~LauncherAppFrames() override { ImGui::DestroyContext(); }

    std::unique_ptr<LauncherApp> make_app(std::optional<std::filesystem::path> exe)
    {
        // Port 0 keeps the test away from a fixed port. Without an executable the application has
        // no server to start.
        return std::make_unique<LauncherApp>(LauncherConfig { temp / "data", "127.0.0.1:0" }, std::nullopt, ids, std::move(exe), gui);
    }
    // The same order as the real loop, with update between NewFrame and Render, but nothing is
    // drawn.
    void frame(LauncherApp& app)
    {
        ImGui::NewFrame();
        app.update(gui, window);
        ImGui::Render();
    }
    // Only queues the event; the application acts on it in the next frame.
    void click(std::string const& id) { platform::MenuEventQueue::instance().push({ id }); }
    std::size_t count_lines(LauncherApp& app, std::string const& needle)
    {
        auto lines = test::log_lines(*app.server().state());
        return std::count_if(lines.begin(), lines.end(), [&](auto const& line) { return line.find(needle) != std::string::npos; });
    }

    // Must stay before config_home, which builds its path from it.
    test::TempDir temp;
    test::ScopedEnv config_home { "XDG_CONFIG_HOME", (temp / "config").string() };
    TrayMenuIds ids { "id-show", "id-start", "id-stop", "id-restart", "id-quit" };
    // No loop waits here, so there is no wake function; the tests look at the schedule instead.
    GuiContext gui { nullptr };
    RecordingWindow window;
};

TEST_F(LauncherAppFrames, FirstFrameStartsOnceAndTrayClicksActInQueueOrder)
{
    auto app = make_app(test::write_script(temp / "server", graceful_server));
    frame(*app);
    // The second frame would show a start that is repeated per frame.
    frame(*app);
    ASSERT_TRUE(test::wait_for_log(*app->server().state(), "ready"));
    EXPECT_EQ(count_lines(*app, "[launcher] starting"), 1u) << "one autostart";

    // Hidden beforehand, so that the count of focus calls proves Show was handled, while the
    // window still ends up hidden because of Quit.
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

    // Each poll draws a frame, since the application notices the server's end only during update.
    ASSERT_TRUE(test::wait_until([&] {
        frame(*app);
        return window.closed;
    })) << "the window closes once the server has ended";
    EXPECT_TRUE(test::log_has(*app->server().state(), "[launcher] server exited with code 0"));
    // Two frames at the start, one with the clicks and at least one in the wait make four or more
    // queries.
    EXPECT_GT(window.close_queries, 3) << "the close request is asked every frame";
}

// Closing never ends the launcher or the server. With a tray host the
// window hides into the tray; without one it is minimised, since nothing
// could bring a hidden window back.
TEST_F(LauncherAppFrames, ClosingHidesIntoATrayOrMinimisesAndTheServerKeepsRunning)
{
    struct Case {
        char const* name;
        bool tray_host;
        bool visible_after_close;
        bool minimized_after_close;
    };
    for (auto const& c : { Case { "tray host", true, false, false }, Case { "no tray host", false, true, true } }) {
        SCOPED_TRACE(c.name);
        platform::set_tray_host_present(c.tray_host);
        // Each case starts from a visible window with nothing recorded.
        window = RecordingWindow {};
        auto app = make_app(test::write_script(temp / "server", graceful_server));
        frame(*app);
        ASSERT_TRUE(test::wait_for_log(*app->server().state(), "ready")) << "Ctrl+C before the trap would end the script otherwise";
        window.close_pending = true;
        frame(*app);
        EXPECT_FALSE(window.close_pending) << "the close was cancelled";
        EXPECT_EQ(window.visible, c.visible_after_close);
        EXPECT_EQ(window.minimized, c.minimized_after_close);
        EXPECT_FALSE(window.closed);
        // One more frame, so that a late effect of the close would show before the server is
        // checked.
        frame(*app);
        {
            auto& state = *app->server().state();
            std::lock_guard lock(state.mutex);
            EXPECT_TRUE(state.running());
        }
        click("id-show");
        frame(*app);
        EXPECT_TRUE(window.visible);
        EXPECT_FALSE(window.minimized);
        // Ends the script in an orderly way before the next case starts another at the same path.
        click("id-stop");
        frame(*app);
        ASSERT_TRUE(test::wait_for_log(*app->server().state(), "exited with code 0"));
    }
    // The flag is process-wide, so it is put back for the tests that follow.
    platform::set_tray_host_present(false);
}

// A tray host that goes away while the window is in it would leave the
// window unreachable: it comes back, minimised.
TEST_F(LauncherAppFrames, AWindowHiddenInAVanishedTrayComesBackMinimised)
{
    platform::set_tray_host_present(true);
    auto app = make_app(std::nullopt);
    frame(*app);
    window.close_pending = true;
    frame(*app);
    EXPECT_FALSE(window.visible);
    frame(*app);
    EXPECT_FALSE(window.visible) << "stays in the tray while the host is there";
    // Nothing happens to the window at this moment; the next frame notices the missing host.
    platform::set_tray_host_present(false);
    frame(*app);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.minimized);
}

// Clicks on the tray thread and show requests of a second copy wake the
// window at once instead of waiting for the next 200 ms frame.
TEST_F(LauncherAppFrames, AMenuEventWakesTheWindow)
{
    auto app = make_app(std::nullopt);
    (void)gui.take_next_frame();
    // Counted from here, because creating the application may already have asked for repaints.
    auto before = gui.request_count();
    // The join makes sure the push, and the request it causes, is over before the count is read.
    std::thread([] { platform::MenuEventQueue::instance().push({ "id-show" }); }).join();
    EXPECT_EQ(gui.request_count(), before + 1);
    auto next = gui.take_next_frame();
    ASSERT_TRUE(next.has_value());
    // A time not in the future means an immediate repaint rather than a delayed one.
    EXPECT_LE(*next, GuiContext::Clock::now());
    app.reset();
    platform::MenuEventQueue::instance().push({ "id-show" });
    EXPECT_EQ(gui.request_count(), before + 1) << "no waker once the application is gone";
}

TEST_F(LauncherAppFrames, QuitWithNothingRunningClosesAtOnce)
{
    auto app = make_app(std::nullopt);
    frame(*app);
    frame(*app);
    // Logged once although two frames ran.
    EXPECT_EQ(count_lines(*app, "not found next to the launcher"), 1u);
    click("id-quit");
    frame(*app);
    EXPECT_TRUE(window.closed);
}

TEST_F(LauncherAppFrames, ShortcutOfferIsDecidedByTheMarkerAtCreation)
{
    // Each call builds a new application, because the marker is read at creation; the first one is
    // gone before the marker is written.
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
    // The interval is 200 ms, counted from within the frame. As before was taken earlier, the
    // upper bound leaves 50 ms for the frame itself.
    EXPECT_LE(*next - before, 250ms);
    EXPECT_GE(*next - before, 150ms);
}

} // namespace
} // namespace velmora::launcher
