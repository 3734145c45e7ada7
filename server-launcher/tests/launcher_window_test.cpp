// The real launcher in a real window: Xvfb with openbox as the window
// manager, the real velmora-server, the tray menu driven through the
// control FIFO. Screenshots are written beside the test binary.
#include "panel_text.hpp"
#include "platform/platform.hpp"
#include "platform/tray.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <stb_image_write.h>
#include <unistd.h>

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

unsigned short free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A process the test started, ended (and reaped) when the test ends.
struct Started {
    platform::SpawnedChild child;
    ~Started()
    {
        if (child.process) {
            child.process->kill();
            (void)child.process->wait_exit(5s);
        }
    }
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        auto exited = child.process->wait_exit(limit);
        if (!exited || !*exited)
            return std::nullopt;
        return (*exited)->code;
    }
};

std::unique_ptr<Started> start(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    auto spawned = platform::spawn(program, args, platform::Output::Capture);
    if (!spawned)
        throw std::runtime_error("spawn " + program.string() + ": " + spawned.error());
    auto started = std::make_unique<Started>();
    started->child = std::move(*spawned);
    return started;
}

// Reads what is there within `limit`.
std::string read_some(int fd, std::chrono::milliseconds limit)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        auto count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
            if (text.find('\n') != std::string::npos)
                break;
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    return text;
}

int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0; // windows come and go while we look at them
}

class XScreen {
public:
    explicit XScreen(std::string const& name)
        : m_display(XOpenDisplay(name.c_str()))
    {
        XSetErrorHandler(ignore_x_errors);
    }
    ~XScreen()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    bool open() const { return m_display != nullptr; }

    // The viewable client windows titled `title`.
    std::vector<Window> viewable(std::string const& title) { return find(title, true); }
    std::vector<Window> all(std::string const& title) { return find(title, false); }

    // As the window manager's close button does: _NET_CLOSE_WINDOW to the root.
    void request_close(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
    }

    // The window's pixels as RGB; also written to `png`.
    std::vector<Rgb> capture(Window window, std::filesystem::path const& png)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, window, &attributes);
        XImage* image = XGetImage(m_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        std::vector<Rgb> pixels;
        if (image == nullptr)
            return pixels;
        std::vector<unsigned char> bytes;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long value = XGetPixel(image, x, y);
                Rgb rgb { static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                    static_cast<std::uint8_t>(value & 0xFF) };
                pixels.push_back(rgb);
                bytes.insert(bytes.end(), { rgb.r, rgb.g, rgb.b });
            }
        }
        stbi_write_png(png.c_str(), image->width, image->height, 3, bytes.data(), image->width * 3);
        XDestroyImage(image);
        return pixels;
    }

private:
    std::vector<Window> find(std::string const& title, bool viewable_only)
    {
        std::vector<Window> found;
        walk(DefaultRootWindow(m_display), title, viewable_only, found);
        return found;
    }
    void walk(Window window, std::string const& title, bool viewable_only, std::vector<Window>& found)
    {
        char* name = nullptr;
        if (XFetchName(m_display, window, &name) && name != nullptr) {
            XWindowAttributes attributes {};
            bool viewable = XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
            if (title == name && (viewable || !viewable_only))
                found.push_back(window);
            XFree(name);
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, window, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                walk(children[i], title, viewable_only, found);
            if (children != nullptr)
                XFree(children);
        }
    }

    Display* m_display;
};

std::size_t count(std::vector<Rgb> const& pixels, Rgb colour)
{
    return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

void click_tray(std::filesystem::path const& fifo, std::string const& label)
{
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "the launcher reads " << fifo;
    std::string line = label + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
}

TEST(LauncherWindow, RunsTheServerFromAWindowAndTheTray)
{
    auto xvfb = start("/usr/bin/Xvfb", { "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp" });
    std::string number = read_some(xvfb->child.stdout_read.get(), 15s);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string display = ":" + number.substr(0, number.find('\n'));
    test::ScopedEnv display_env("DISPLAY", display);
    XScreen screen(display);
    ASSERT_TRUE(screen.open());
    auto window_manager = start("/usr/bin/openbox", {});

    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv config_env("XDG_CONFIG_HOME", (home / "config").string());
    test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", home.path().string());
    auto fifo = home / "tray.fifo";
    test::ScopedEnv fifo_env(platform::tray_fifo_variable, fifo.string());
    test::ScopedEnv colour_env("NO_COLOR", "1");
    auto port = free_port();
    std::filesystem::create_directories(home / "config/velmora");
    test::write_file(home / "config/velmora/launcher.json",
        R"({"data_dir":")" + (home / "data").string() + R"(","bind":"127.0.0.1:)" + std::to_string(port) + R"("})");
    test::write_file(home / "config/velmora/.shortcut_offered", "");

    auto launcher = start(VELMORA_LAUNCHER_BINARY, {});
    auto stop_launcher = [&] {
        if (launcher->wait_exit(0ms))
            return;
        if (std::filesystem::exists(fifo))
            click_tray(fifo, "Quit (stops server)");
        (void)launcher->wait_exit(15s);
    };
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } at_end { stop_launcher };

    ASSERT_TRUE(test::wait_until([&] { return test::http_status(port) == 200; }, 30s)) << "the server answers /health";
    ASSERT_TRUE(test::wait_until([&] { return screen.viewable("Velmora Server").size() == 1; }));
    Window window = screen.viewable("Velmora Server").front();
    std::vector<Rgb> pixels;
    ASSERT_TRUE(test::wait_until([&] {
        pixels = screen.capture(window, VELMORA_LAUNCHER_SCREENSHOT_DIR "/launcher-running.png");
        return count(pixels, running_colour) >= 20;
    })) << "green status dot";
    EXPECT_EQ(count(pixels, stopped_colour), 0u);

    // Close: the window hides, the launcher and the server stay.
    screen.request_close(window);
    ASSERT_TRUE(test::wait_until([&] { return screen.viewable("Velmora Server").empty(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(launcher->wait_exit(0ms).has_value());
    EXPECT_EQ(test::http_status(port), 200);

    // A second copy only says so and ends with 0 once its box is closed.
    auto second = start(VELMORA_LAUNCHER_BINARY, {});
    std::string said = read_some(second->child.stderr_read.get(), 10s);
    EXPECT_NE(said.find("Velmora Server is already running. Look for its icon in the"), std::string::npos) << said;
    ASSERT_TRUE(test::wait_until([&] { return screen.viewable("Velmora Server").size() == 1; })) << "the information box";
    screen.capture(screen.viewable("Velmora Server").front(), VELMORA_LAUNCHER_SCREENSHOT_DIR "/launcher-second-copy.png");
    screen.request_close(screen.viewable("Velmora Server").front());
    EXPECT_EQ(second->wait_exit(10s), 0);
    EXPECT_EQ(test::http_status(port), 200) << "the first copy is untouched";

    click_tray(fifo, "Show window");
    ASSERT_TRUE(test::wait_until([&] { return screen.viewable("Velmora Server").size() == 1; }));
    window = screen.viewable("Velmora Server").front();

    click_tray(fifo, "Stop server");
    ASSERT_TRUE(test::wait_until([&] {
        pixels = screen.capture(window, VELMORA_LAUNCHER_SCREENSHOT_DIR "/launcher-stopped.png");
        return count(pixels, stopped_colour) >= 20;
    })) << "red status dot";
    EXPECT_EQ(count(pixels, running_colour), 0u);
    EXPECT_EQ(test::http_status(port), 0);

    click_tray(fifo, "Start server");
    ASSERT_TRUE(test::wait_until([&] { return test::http_status(port) == 200; }, 30s));

    // Quit stops the server and ends the launcher normally.
    click_tray(fifo, "Quit (stops server)");
    EXPECT_EQ(launcher->wait_exit(20s), 0);
    EXPECT_EQ(test::http_status(port), 0);
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the tray icon went with the launcher";
    EXPECT_TRUE(std::filesystem::exists(home / "data/server.db"));
}

} // namespace
} // namespace velmora::launcher
