// The real launcher in a real window: Xvfb with openbox as the window
// manager, a private session bus (with or without a stand-in tray host), the
// real velmora-server. The tray menu is driven through the tray host's
// D-Bus menu, or through the control FIFO where there is no tray.
// Screenshots are written beside the test binary.
#include "panel_text.hpp"
#include "platform/platform.hpp"
#include "platform/tray.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stb_image_write.h>
#include <unistd.h>

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

// Asks the kernel for an unused loopback port. The port in address stays 0, which means any;
// getsockname then tells which was given. The socket is closed before returning, because the
// server has to bind the port itself.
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
        // There is no process before start has filled in child, nor after child was moved from.
        // Killing one that runs is followed by a wait, so no zombie stays behind.
        if (child.process) {
            child.process->kill();
            (void)child.process->wait_exit(5s);
        }
    }
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        auto exited = child.process->wait_exit(limit);
        // Two layers: the wait itself may fail, or it may run out of time with no exit. Callers
        // see nullopt for both.
        if (!exited || !*exited)
            return std::nullopt;
        return (*exited)->code;
    }
};

// Throws when the program cannot be spawned, since gtest's ASSERT macros do not work in a function
// that returns a value. Output is captured, so callers can read it through child.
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
    // The descriptor is made non-blocking below, as a blocking read could outlast the limit.
    // Reading stops at the first chunk that completes a line; otherwise the caller gets what came
    // in time, perhaps nothing.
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

// Xlib's default handler ends the process on an error such as BadWindow, which would take the
// whole test run down.
int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0; // windows come and go while we look at them
}

// A second X client that looks at the launcher's windows from outside. Check open before any other
// call, because they all use the connection.
class XScreen {
public:
    explicit XScreen(std::string const& name)
        : m_display(XOpenDisplay(name.c_str()))
    {
        // The handler holds for the whole process, not just for this connection.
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
    // Includes hidden and minimised windows, which viewable leaves out.
    std::vector<Window> all(std::string const& title) { return find(title, false); }

    // As the window manager's close button does: _NET_CLOSE_WINDOW to the root.
    void request_close(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        // Format 32 means the data is passed as longs, whatever their size on this platform.
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        // The source indication of the window manager standard: 2 stands for a pager or similar
        // tool acting for the user.
        event.xclient.data.l[1] = 2;
        // The message goes to the root window with the substructure masks, which is where the
        // window manager listens; the launcher gets a close request only through it.
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // No reply is awaited, so the request could otherwise stay in Xlib's output buffer.
        XFlush(m_display);
    }

    // The window's ICCCM state: 1 normal, 3 iconic (minimised), 0 none (withdrawn).
    long wm_state(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        Atom wm_state = XInternAtom(m_display, "WM_STATE", False);
        // Stays 0 when the property is missing, as on a withdrawn window, or when the window is
        // gone.
        long state = 0;
        if (XGetWindowProperty(m_display, window, wm_state, 0, 2, False, wm_state, &type, &format, &items, &left, &data) == Success && data != nullptr) {
            // Xlib delivers format-32 items as longs, also where a long has 64 bits, so the data
            // must not be read as 32-bit integers.
            if (items > 0)
                state = reinterpret_cast<long*>(data)[0];
            XFree(data);
        }
        return state;
    }
    Window root() { return DefaultRootWindow(m_display); }
    // The window's place on the screen: left, top, width, height.
    std::array<int, 4> area(Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, window, &attributes);
        int left = 0;
        int top = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which is the window manager's
        // frame once it has wrapped the window. Translating the point 0,0 to the root gives the
        // real place on the screen.
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &left, &top, &child);
        return { left, top, attributes.width, attributes.height };
    }
    int width(Window window)
    {
        XWindowAttributes attributes {};
        // 0 when the window has vanished, so a size comparison simply fails.
        return XGetWindowAttributes(m_display, window, &attributes) ? attributes.width : 0;
    }
    bool is_viewable(Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // The window's pixels as RGB; also written to `png`.
    std::vector<Rgb> capture(Window window, std::filesystem::path const& png)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, window, &attributes);
        XImage* image = XGetImage(m_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        std::vector<Rgb> pixels;
        // An empty result means the window could not be read, for instance because it is not
        // mapped. Polling callers count no pixels then and try again.
        if (image == nullptr)
            return pixels;
        std::vector<unsigned char> bytes;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long value = XGetPixel(image, x, y);
                // The screen has 24-bit colour with red in the upper byte: 0x2040FF becomes red
                // 32, green 64, blue 255.
                Rgb rgb { static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                    static_cast<std::uint8_t>(value & 0xFF) };
                pixels.push_back(rgb);
                bytes.insert(bytes.end(), { rgb.r, rgb.g, rgb.b });
            }
        }
        // Three bytes per pixel without padding, so a row takes width * 3 bytes. A later capture
        // with the same name replaces the picture.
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
    // Searches the tree below window by title. It has to descend because a window manager puts
    // client windows inside frames of its own, so they are not direct children of the root.
    void walk(Window window, std::string const& title, bool viewable_only, std::vector<Window>& found)
    {
        char* name = nullptr;
        if (XFetchName(m_display, window, &name) && name != nullptr) {
            XWindowAttributes attributes {};
            // A window that vanished since its name was read counts as not viewable.
            bool viewable = XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
            if (title == name && (viewable || !viewable_only))
                found.push_back(window);
            XFree(name);
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Fails when the window has gone meanwhile; that branch is then skipped and the search
        // goes on with its siblings.
        if (XQueryTree(m_display, window, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                walk(children[i], title, viewable_only, found);
            if (children != nullptr)
                XFree(children);
        }
    }

    Display* m_display;
};

// Counts exact matches only, so blended edge pixels do not count.
std::size_t count(std::vector<Rgb> const& pixels, Rgb colour)
{
    return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

void write_line(std::filesystem::path const& fifo, std::string const& line)
{
    // Without a reader, a non-blocking open for writing fails at once, where a blocking one would
    // hang the test.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_GE(fd, 0) << "someone reads " << fifo;
    std::string text = line + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Lines of a child's output, waited for with a limit.
class LineReader {
public:
    // Non-blocking, so that wait_for can keep its limit. The descriptor stays with the child and
    // must outlive the reader.
    explicit LineReader(int fd)
        : m_fd(fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // The first line not read yet that starts with `prefix`; nullopt after `limit`.
    std::optional<std::string> wait_for(std::string const& prefix, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Goes through complete lines already received before reading more. Lines that do not
            // match are dropped for good, so waiting for "menu " also discards a "registered "
            // line that came earlier, and waits must follow the order of the output.
            for (auto end = m_buffer.find('\n'); end != std::string::npos; end = m_buffer.find('\n')) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (line.starts_with(prefix))
                    return line;
            }
            // Checked after the buffered lines, so a match already received is found even when the
            // time is up.
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            char chunk[512];
            auto got = ::read(m_fd, chunk, sizeof chunk);
            if (got > 0)
                m_buffer.append(chunk, static_cast<std::size_t>(got));
            else
                std::this_thread::sleep_for(20ms);
        }
    }

private:
    int m_fd;
    // Keeps an unfinished last line until the rest of it arrives.
    std::string m_buffer;
};

// The velmora-server processes whose parent is `parent`.
std::vector<pid_t> servers_of(pid_t parent)
{
    std::vector<pid_t> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Only entries made of digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields are counted from the last one. A process that ended meanwhile leaves line
        // empty and is skipped here.
        auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(velmora-server)") == std::string::npos)
            continue;
        // Skips the parenthesis and the space. From "1234 (velmora-server) S 1200 ..." this reads
        // state S and parent 1200.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // A zombie has ended and merely waits to be reaped, so it does not count as a server.
        if (ppid == parent && state != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

// Alive and not a zombie.
bool process_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process is gone and reaped.
    if (!std::getline(stat, line))
        return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::filesystem::path screenshot(char const* name)
{
    return std::filesystem::path(VELMORA_LAUNCHER_SCREENSHOT_DIR) / name;
}

// A desktop session as a new user has it: X with a window manager, a private
// session bus, an empty home with only launcher.json (a free loopback port)
// and the shortcut marker.
class LauncherDesktop : public ::testing::Test {
protected:
    // The order matters: the children take DISPLAY and the other variables from this process, so
    // each variable is set before the program that needs it is started. The launcher itself is
    // started by each test, which may put a tray host in place first.
    void SetUp() override
    {
        xvfb = start("/usr/bin/Xvfb", { "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp" });
        // With -displayfd the X server picks a free display number and writes it once it accepts
        // connections, so this read also waits for it to be ready.
        std::string number = read_some(xvfb->child.stdout_read.get(), 15s);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        // Output such as "99" and a line break becomes the display ":99".
        std::string display = ":" + number.substr(0, number.find('\n'));
        set_env("DISPLAY", display);
        screen = std::make_unique<XScreen>(display);
        ASSERT_TRUE(screen->open());
        window_manager = start("/usr/bin/openbox", {});

        set_env("HOME", home.path().string());
        set_env("XDG_CONFIG_HOME", (home / "config").string());
        set_env("XDG_DATA_HOME", (home / "share").string());
        set_env("XDG_RUNTIME_DIR", home.path().string());
        set_env(platform::tray_fifo_variable, fifo.string());
        set_env("NO_COLOR", "1");
        bus = start("/usr/bin/dbus-daemon", { "--session", "--nofork", "--address=unix:path=" + (home / "bus").string(), "--print-address=1" });
        // The bus prints its address on one line, which serves both as its address and as the sign
        // that it listens.
        std::string address = read_some(bus->child.stdout_read.get(), 10s);
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        set_env("DBUS_SESSION_BUS_ADDRESS", address.substr(0, address.find('\n')));

        // Fresh for each test, so no server from a test before can answer on it.
        port = free_port();
        std::filesystem::create_directories(home / "config/velmora");
        test::write_file(home / "config/velmora/launcher.json",
            R"({"data_dir":")" + (home / "data").string() + R"(","bind":"127.0.0.1:)" + std::to_string(port) + R"("})");
        test::write_file(home / "config/velmora/.shortcut_offered", "");
    }

    void TearDown() override
    {
        // Ends a launcher that a test left running through its own Quit, so that it stops its
        // server first. Without a FIFO nothing is asked, and the destructor of Started kills it.
        if (launcher && !launcher->wait_exit(0ms) && std::filesystem::exists(fifo)) {
            write_line(fifo, "Quit (stops server)");
            (void)launcher->wait_exit(15s);
        }
    }

    // Keeps the variable set until the fixture is destroyed, beyond the end of SetUp.
    void set_env(char const* name, std::string const& value) { envs.push_back(std::make_unique<test::ScopedEnv>(name, value)); }
    pid_t launcher_pid() const { return static_cast<pid_t>(launcher->child.process->pid()); }

    // The launcher's main window (the information box has the same title but is smaller).
    Window main_window()
    {
        // Still 0 when no window appeared in time; the failure is recorded, but the test goes on
        // with that value.
        Window found = 0;
        EXPECT_TRUE(test::wait_until([&] {
            for (Window window : screen->viewable("Velmora Server")) {
                if (screen->width(window) >= 460)
                    found = window;
            }
            return found != 0;
        })) << "the launcher window";
        return found;
    }

    // Waits for the server to answer and gives its process id.
    pid_t running_server()
    {
        // Waits for the answer first, because a process may exist well before it listens.
        EXPECT_TRUE(test::wait_until([&] { return test::http_status(port) == 200; }, 30s)) << "the server answers /health";
        auto servers = servers_of(launcher_pid());
        EXPECT_EQ(servers.size(), 1u);
        // 0 when there is none, after the expectation above has failed.
        return servers.empty() ? 0 : servers.front();
    }

    // Captures until at least 20 pixels have exactly this colour and returns the last capture, so
    // callers can count other colours in the same picture. The file holds that capture too, also
    // after a timeout, when it shows what was there instead.
    std::vector<Rgb> wait_for_colour(Window window, Rgb colour, char const* png)
    {
        std::vector<Rgb> pixels;
        EXPECT_TRUE(test::wait_until([&] {
            pixels = screen->capture(window, screenshot(png));
            return count(pixels, colour) >= 20;
        })) << png;
        return pixels;
    }

    // Members are destroyed in reverse order: the launcher first, then the bus and the window
    // manager, the X connection before the X server, and the environment last. Keep launcher at
    // the end and screen after xvfb.
    std::vector<std::unique_ptr<test::ScopedEnv>> envs;
    std::unique_ptr<Started> xvfb;
    std::unique_ptr<XScreen> screen;
    std::unique_ptr<Started> window_manager;
    std::unique_ptr<Started> bus;
    test::TempDir home;
    // Built from home, which must therefore be declared before it.
    std::filesystem::path fifo = home / "tray.fifo";
    unsigned short port = 0;
    std::unique_ptr<Started> launcher;
};

TEST_F(LauncherDesktop, TheTrayIconRegistersAndItsMenuRunsTheLauncher)
{
    auto commands = home / "watcher.fifo";
    ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
    auto watcher = start(VELMORA_TRAY_WATCHER_STUB, { commands.string() });
    LineReader host(watcher->child.stdout_read.get());
    // The launcher may start only after this, so that it finds a tray host when it looks for one.
    ASSERT_TRUE(host.wait_for("watching")) << "the stand-in tray host owns its name";

    launcher = start(VELMORA_LAUNCHER_BINARY, {});
    ASSERT_TRUE(host.wait_for("registered ")) << "the icon registers with the tray host";
    write_line(commands, "menu");
    auto menu = host.wait_for("menu ");
    ASSERT_TRUE(menu);
    EXPECT_EQ(*menu, "menu Show window|-|Start server|Stop server|Restart server|-|Quit (stops server)");

    pid_t first_server = running_server();
    Window window = main_window();
    auto pixels = wait_for_colour(window, running_colour, "launcher-tray-running.png");
    // Looks at the very capture that showed the running colour, so the two are never compared
    // across different frames.
    EXPECT_EQ(count(pixels, stopped_colour), 0u);

    // With a tray, closing hides the window into it.
    screen->request_close(window);
    ASSERT_TRUE(test::wait_until([&] { return !screen->is_viewable(window); }));
    // 3 would be the iconic state, the way taken without a tray.
    EXPECT_NE(screen->wm_state(window), 3) << "hidden, not minimised";
    write_line(commands, "click Show window");
    ASSERT_TRUE(host.wait_for("clicked Show window"));
    ASSERT_TRUE(test::wait_until([&] { return screen->is_viewable(window); })) << "Show window brings it back";

    write_line(commands, "click Stop server");
    wait_for_colour(window, stopped_colour, "launcher-tray-stopped.png");
    // 0 is what http_status gives here when nothing answers.
    EXPECT_EQ(test::http_status(port), 0);
    // A closed port alone would not prove the process has ended.
    EXPECT_FALSE(process_alive(first_server));

    write_line(commands, "click Start server");
    pid_t second_server = running_server();
    write_line(commands, "click Restart server");
    ASSERT_TRUE(test::wait_until([&] {
        // Asks for exactly one child with a new process id that answers. Checking only the status
        // would be satisfied by the old server, which may still answer just after the click.
        auto servers = servers_of(launcher_pid());
        return servers.size() == 1 && servers.front() != second_server && test::http_status(port) == 200;
    }, 30s)) << "a new server answers after Restart";

    write_line(commands, "click Quit (stops server)");
    // Compares an optional, so a launcher that is still running after the limit fails here as
    // well.
    EXPECT_EQ(launcher->wait_exit(20s), 0);
    EXPECT_EQ(test::http_status(port), 0);
    EXPECT_TRUE(host.wait_for("unregistered ")) << "the icon goes with the launcher";
}

TEST_F(LauncherDesktop, WithoutATrayClosingMinimisesAndASecondStartRaisesTheWindow)
{
    launcher = start(VELMORA_LAUNCHER_BINARY, {});
    pid_t server = running_server();
    Window window = main_window();
    wait_for_colour(window, running_colour, "launcher-running.png");

    screen->request_close(window);
    ASSERT_TRUE(test::wait_until([&] { return screen->wm_state(window) == 3; })) << "minimised, still in the taskbar";
    // Gives a launcher that wrongly ends on close time to do so before the checks.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(launcher->wait_exit(0ms).has_value());
    EXPECT_EQ(test::http_status(port), 200);

    // A second start brings the first window back, says so and ends with 0.
    auto second = start(VELMORA_LAUNCHER_BINARY, {});
    ASSERT_TRUE(test::wait_until([&] { return screen->wm_state(window) == 1 && screen->is_viewable(window); })) << "raised";
    std::string said = read_some(second->child.stderr_read.get(), 10s);
    EXPECT_NE(said.find("Velmora Server is already running.\nIts window has been brought to the front.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("tray"), std::string::npos) << "no tray wording without a tray: " << said;
    // The box has the same title as the main window, so it is recognised as the viewable window
    // with another id.
    Window box = 0;
    ASSERT_TRUE(test::wait_until([&] {
        for (Window candidate : screen->viewable("Velmora Server"))
            if (candidate != window)
                box = candidate;
        return box != 0;
    })) << "the information box";
    // The whole screen: the box above the window it brought back, once the
    // box has drawn its text (light) inside its own area, left of the window.
    EXPECT_TRUE(test::wait_until([&] {
        auto pixels = screen->capture(screen->root(), screenshot("launcher-second-copy.png"));
        auto [left, top, width, height] = screen->area(box);
        // The text is looked for only where the main window cannot contribute light pixels. With a
        // box from 300 to 700 and the window starting at 520, the search ends at 512.
        int right = std::min({ left + width, 1024, screen->area(window)[0] - 8 });
        std::size_t text = 0;
        // Clipped to the 1024 by 768 screen, as a box that reaches over the edge would index
        // outside the capture.
        for (int y = std::max(top, 0); y < std::min(top + height, 768); ++y) {
            for (int x = std::max(left, 0); x < right; ++x) {
                // The capture is stored row by row, so the pixel at x, y lies at y * 1024 + x.
                Rgb p = pixels[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)];
                // The condition adds 1 for a light pixel and 0 otherwise.
                text += p.r > 200 && p.g > 200 && p.b > 200;
            }
        }
        return count(pixels, running_colour) >= 20 && text > 50;
    })) << "the window and the box's text show";
    // The second copy stays until its box is closed, and only then ends.
    screen->request_close(box);
    EXPECT_EQ(second->wait_exit(10s), 0);
    EXPECT_TRUE(process_alive(server)) << "the first copy is untouched";

    // A logout's SIGTERM takes the way of Quit: the server is stopped, then the launcher ends.
    ASSERT_EQ(::kill(launcher_pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->wait_exit(15s), 0);
    EXPECT_TRUE(test::wait_until([&] { return !process_alive(server); }, 2s)) << "no server left behind";
    EXPECT_EQ(test::http_status(port), 0);
    // The server has worked in the data_dir given by launcher.json.
    EXPECT_TRUE(std::filesystem::exists(home / "data/server.db"));
}

TEST_F(LauncherDesktop, AKilledLauncherTakesItsServerAlongAndALeftoverServerIsNamed)
{
    launcher = start(VELMORA_LAUNCHER_BINARY, {});
    pid_t server = running_server();
    // SIGKILL cannot be caught, so the launcher runs no code of its own here and its server must
    // end by another way.
    ASSERT_EQ(::kill(launcher_pid(), SIGKILL), 0);
    (void)launcher->wait_exit(5s);
    EXPECT_TRUE(test::wait_until([&] { return !process_alive(server); }, 1s)) << "the server ends by itself within a second";
    EXPECT_EQ(test::http_status(port), 0);

    // A server that some earlier run left listening on the launcher's address.
    auto leftover = start(VELMORA_SERVER_BINARY, { "--data-dir", (home / "leftover").string(), "--bind", "127.0.0.1:" + std::to_string(port) });
    // The leftover must already hold the port when the launcher starts, as that is the situation
    // under test.
    ASSERT_TRUE(test::wait_until([&] { return test::http_status(port) == 200; }, 30s));
    launcher = start(VELMORA_LAUNCHER_BINARY, {});
    Window window = main_window();
    // Idle (grey ring) once drawn: the launcher started nothing; its log
    // names the leftover. A window that has not drawn yet shows no colour at
    // all, so the ring is waited for before the others are looked at.
    std::vector<Rgb> pixels;
    EXPECT_TRUE(test::wait_until([&] {
        pixels = screen->capture(window, screenshot("launcher-leftover-server.png"));
        // The idle ring is asked for with fewer pixels than the other colours, 5 instead of 20.
        return count(pixels, idle_colour) >= 5;
    })) << "the idle ring";
    EXPECT_EQ(count(pixels, running_colour), 0u);
    EXPECT_EQ(count(pixels, stopped_colour), 0u) << "no failed server start either";
    // The leftover is a child of the test process, so it does not appear among the launcher's
    // servers.
    EXPECT_TRUE(servers_of(launcher_pid()).empty());
    // Still answering after the launcher has found it and drawn its window.
    EXPECT_EQ(test::http_status(port), 200) << "the leftover is not touched";
}

} // namespace
} // namespace velmora::launcher
