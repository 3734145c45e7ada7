#pragma once
// The window toolkit as the launcher uses it: a GLFW window drawn with Dear
// ImGui, a loop that calls the application once per frame, and the repaint
// request that any thread may make.

#include "platform/platform.hpp"
#include "platform/tray.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::launcher {

// Copies share one repaint schedule. request_repaint and request_repaint_after
// are safe from any thread; the loop consumes the schedule on the window thread.
class GuiContext {
public:
    using Clock = std::chrono::steady_clock;
    // `wake` interrupts the loop's wait (glfwPostEmptyEvent); it must be thread-safe.
    explicit GuiContext(std::function<void()> wake);

    // Draw again as soon as possible.
    void request_repaint() const;
    // Draw again within `delay` at the latest. Only an immediate request
    // interrupts a wait already under way, so a delayed one belongs on the
    // window thread.
    void request_repaint_after(std::chrono::milliseconds delay) const;

    // Loop side: the earliest requested frame time, cleared by the call.
    std::optional<Clock::time_point> take_next_frame() const;
    // How many repaint requests were made (tests look at it).
    std::size_t request_count() const;

private:
    struct Schedule {
        std::mutex mutex;
        std::optional<Clock::time_point> next_frame;
        std::size_t requests = 0;
        std::function<void()> wake;
    };
    std::shared_ptr<Schedule> m_schedule;
};

// What the application may tell the window during a frame.
class WindowCommands {
public:
    virtual ~WindowCommands() = default;
    // Whether closing the window (title bar, window manager) was asked for in this frame.
    virtual bool close_requested() = 0;
    virtual void cancel_close() = 0;
    // Showing also restores a minimised window.
    virtual void set_visible(bool visible) = 0;
    // Minimises (iconifies) the window: it stays in the taskbar.
    virtual void minimize() = 0;
    virtual void focus() = 0;
    // Ends the loop after this frame.
    virtual void close() = 0;
};

class WindowApp {
public:
    virtual ~WindowApp() = default;
    virtual void update(GuiContext const& gui, WindowCommands& window) = 0;
    // The desktop session is ending (Windows: logoff or shutdown, told by
    // WM_ENDSESSION): the process may be ended as soon as this returns, so
    // what must happen before has to happen in here, within a bound. Runs on
    // the window thread, between frames.
    virtual void end_session() { }
};

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    platform::RgbaImage icon;
};

// Called once, after the window exists.
using AppCreator = std::function<std::unique_ptr<WindowApp>(GuiContext const& gui)>;

// Runs on the calling (main) thread until the application closes the
// window. Keeps calling update while the window is hidden. The error names
// what failed (window system, window, drawing context).
platform::Result<void> run_window_loop(WindowOptions const& options, AppCreator const& create_app);

} // namespace velmora::launcher
