// Window benchmark (Xvfb), printing figures:
//  - start: exec of `velmora` to the first card on the screen, median of 5
//    cold starts (a fresh home each: the connect card) and 5 returning ones
//    (a home that saved a server's address: the sign-in card); target for the
//    sign-in card < 1 s on a quiet machine. Each start is cut into stages: the
//    process up to the log's first line, the window and the web view up to the
//    web process's start (its start time in /proc), that process's own start
//    and the script up to the interface's boot line (both ends from the
//    client's own log), then the first render and its paint up to the card, read off the screen
//    (the first picture of the window equal to where it settles). The load
//    average is printed beside, and each start's processor time;
//  - its reference: a bare WebKitGTK window set up as the client's, showing a
//    static card with no script (webkit_floor.cpp), started in turn with the
//    returning starts: WebKit's own start on this machine. The sign-in card
//    is printed over it, and what the target leaves the client beyond it;
//  - packed serving: resolving and unpacking the interface script, median of
//    200, beside the same bytes copied uncompressed, and as the window serves
//    it (unpacked once on a thread of its own from the start); target < 15 ms.
//
// Other client programs named after the folder (copies of an earlier build)
// are started in turn with this build's, start by start, so that a busy
// machine weighs on each alike; each gets its own figures.
//
// `--starts N` sets the starts of each kind per program (5 unless given): a
// comparison of two builds whose medians lie close needs more.
//
//   velmora_window_bench [--starts N] <work-folder> [other-client-program ...]

#include "shell/packed_files.hpp"
#include "shell/unpacked_files.hpp"
#include "support/xvfb.hpp"

#include "velmora/test_support/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>
// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int default_starts = 5;
constexpr char const* usage = "usage: velmora_window_bench [--starts N] <work-folder> [other-client-program ...]\n";
constexpr int serve_runs = 200;
constexpr double start_target_ms = 1000;
constexpr double serve_target_ms = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One start's stages, in milliseconds from the exec; -1 where not seen.
struct StartStages {
    double process = -1; // the log's first line
    double web = -1;     // the web process started (to the kernel's tick, 10 ms here)
    double booted = -1;  // the interface's boot line
    double card = -1;    // the first card on the screen
    double cpu = -1;     // processor time of the client and its web processes up to the card
};

// "2026-12-15T13:19:35.402Z  …": milliseconds of the day, enough within one start.
double log_time_ms(std::string_view line)
{
    if (line.size() < 24 || line[10] != 'T')
        return -1;
    auto const number = [&](std::size_t at, std::size_t length) { return std::stod(std::string(line.substr(at, length))); };
    return ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
}

// The window's pixels (it sits at 0,0 on the bare X server) as one hash;
// 0 while the screen cannot be read. The screen is read only after the X
// server reports a change (the DAMAGE extension): grabbing and hashing the
// whole screen every few milliseconds took most of a processor, which a
// start pinned to two processors then lacked.
class ScreenReader {
public:
    explicit ScreenReader(std::string const& display)
        : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            throw std::runtime_error("cannot open the X display " + display);
        int error_base = 0;
        if (!XDamageQueryExtension(m_display, &m_damage_event, &error_base))
            throw std::runtime_error("the X server " + display + " has no DAMAGE extension");
        m_damage = XDamageCreate(m_display, DefaultRootWindow(m_display), XDamageReportNonEmpty);
        XSync(m_display, False);
    }
    ~ScreenReader()
    {
        XDamageDestroy(m_display, m_damage);
        XCloseDisplay(m_display);
    }
    ScreenReader(ScreenReader const&) = delete;
    ScreenReader& operator=(ScreenReader const&) = delete;

    // Waits at most `bound` for the screen to change; true when it did. The
    // change is taken as seen, so a later one is reported again.
    bool wait_for_change(std::chrono::milliseconds bound)
    {
        bool changed = drain();
        if (!changed) {
            pollfd connection { ConnectionNumber(m_display), POLLIN, 0 };
            if (poll(&connection, 1, static_cast<int>(bound.count())) > 0)
                changed = drain();
        }
        if (changed) {
            // Before the picture is taken: drawing after this point reports anew.
            XDamageSubtract(m_display, m_damage, None, None);
            XSync(m_display, False);
        }
        return changed;
    }

    std::uint64_t hash(int width, int height)
    {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return 0;
        // FNV-1a over the rows: enough to tell two pictures apart.
        std::uint64_t value = 1469598103934665603ULL;
        auto const row_bytes = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->bits_per_pixel / 8);
        for (int y = 0; y < image->height; ++y) {
            auto const* row = reinterpret_cast<unsigned char const*>(image->data) + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
            for (std::size_t x = 0; x < row_bytes; ++x)
                value = (value ^ row[x]) * 1099511628211ULL;
        }
        XDestroyImage(image);
        return value;
    }

private:
    // Takes every queued event; true when one was a damage report.
    bool drain()
    {
        bool damaged = false;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_damage_event + XDamageNotify)
                damaged = true;
        }
        return damaged;
    }

    Display* m_display;
    int m_damage_event = 0;
    Damage m_damage = 0;
};

// The fields of /proc/<pid>/stat the bench reads; nothing when it cannot
// be read (the process ended). The name in parentheses may hold blanks, so
// the fields are counted from its closing one: state is the 3rd field, the
// parent the 4th, user and system time the 14th and 15th, the start the 22nd.
struct ProcessStat {
    long ppid = 0;
    long utime = 0;
    long stime = 0;
    long started = 0;
};

std::optional<ProcessStat> process_stat(std::filesystem::path const& folder)
{
    auto const stat = read_text(folder / "stat");
    auto const close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size())
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    ProcessStat read;
    long skip = 0;
    fields >> state >> read.ppid;
    for (int i = 0; i < 9; ++i)
        fields >> skip;
    fields >> read.utime >> read.stime;
    for (int i = 0; i < 6; ++i)
        fields >> skip;
    fields >> read.started;
    if (!fields)
        return std::nullopt;
    return read;
}

double tick_ms()
{
    static double const value = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return value;
}

// The numbered folders of /proc: one per process.
std::vector<std::filesystem::path> process_folders()
{
    std::vector<std::filesystem::path> folders;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            folders.push_back(entry.path());
    }
    return folders;
}

// Processor time (user and system) of `root` and every process under it, in
// milliseconds: the client, its web and network processes.
double tree_cpu_ms(int root)
{
    std::map<int, int> parent_of;
    std::map<int, double> cpu_of;
    for (auto const& folder : process_folders()) {
        auto const stat = process_stat(folder);
        if (!stat)
            continue;
        auto const pid = std::stoi(folder.filename().string());
        parent_of[pid] = static_cast<int>(stat->ppid);
        cpu_of[pid] = static_cast<double>(stat->utime + stat->stime) * tick_ms();
    }
    double total = 0;
    for (auto const& [pid, cpu] : cpu_of) {
        for (int at = pid, hops = 0; at > 1 && hops < 64; at = parent_of.count(at) ? parent_of[at] : 0, ++hops) {
            if (at == root) {
                total += cpu;
                break;
            }
        }
    }
    return total;
}

// Milliseconds from `root`'s start to the start of its child named `name`
// (as the kernel shortens it), to the kernel's tick; -1 when no such child runs.
double child_started_ms(int root, std::string_view name)
{
    auto const root_stat = process_stat(fmt::format("/proc/{}", root));
    if (!root_stat)
        return -1;
    for (auto const& folder : process_folders()) {
        auto const comm = read_text(folder / "comm");
        if (comm.substr(0, comm.find('\n')) != name)
            continue;
        if (auto const stat = process_stat(folder); stat && stat->ppid == root)
            return static_cast<double>(stat->started - root_stat->started) * tick_ms();
    }
    return -1;
}

// Types `text` and Return into the focused field of the window, as a user would.
void type_into_window(test::XvfbServer const& x_server, std::string const& text)
{
    test::ProcessOptions options;
    options.args = { "type", "--delay", "20", text };
    options.env = { { "DISPLAY", x_server.display() } };
    test::run_command("/usr/bin/xdotool", options, std::chrono::seconds(30));
    options.args = { "key", "Return" };
    test::run_command("/usr/bin/xdotool", options, std::chrono::seconds(30));
}

constexpr int window_width = 1280;
constexpr int window_height = 800;
// The screen counts as settled when no new picture came for this long.
constexpr auto settle_time = std::chrono::milliseconds(1500);

test::ProcessOptions client_options(test::XvfbServer const& x_server, std::filesystem::path const& home)
{
    // A caret that blinks would never let the screen settle.
    std::filesystem::create_directories(home / "config" / "gtk-3.0");
    std::ofstream(home / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink = false\n";
    test::ProcessOptions options;
    options.env = { { "HOME", home.string() }, { "XDG_DATA_HOME", (home / "data").string() }, { "XDG_CACHE_HOME", (home / "cache").string() },
        { "XDG_CONFIG_HOME", (home / "config").string() }, { "DISPLAY", x_server.display() }, { "GDK_BACKEND", "x11" } };
    return options;
}

// `scripted`: the program is a client, whose card comes after its boot line;
// the bare reference has no script, so its first settled picture is its card.
StartStages start_once(test::XvfbServer const& x_server, std::filesystem::path const& home, std::string const& program, bool scripted = true)
{
    auto const log_path = home / "data" / "velmora" / "velmora.log";
    auto const before = read_text(log_path).size();
    auto const options = client_options(x_server, home);
    ScreenReader screen(x_server.display());
    auto const blank = screen.hash(window_width, window_height);
    auto const wall_before = std::chrono::system_clock::now();
    auto const start = Clock::now();
    auto process = test::ChildProcess::start(program, options);
    // The log's clock is the wall clock: the exec's place on it.
    auto const exec_ms = [&] {
        auto const since_midnight = wall_before.time_since_epoch() % std::chrono::hours(24);
        return std::chrono::duration<double, std::milli>(since_midnight).count();
    }();
    auto const since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    StartStages stages;
    // Each new picture with when it first showed and the processor time then.
    struct Picture {
        std::uint64_t hash;
        double at;
        double cpu;
    };
    std::vector<Picture> pictures;
    auto last_new = Clock::now();
    // A client's first picture is its empty page; its card comes after the script.
    auto const settled = [&] {
        return (!scripted || stages.booted >= 0) && pictures.size() >= (scripted ? 2U : 1U) && Clock::now() - last_new > settle_time;
    };
    std::size_t log_read = before;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (screen.wait_for_change(std::chrono::milliseconds(5))) {
            auto const hash = screen.hash(window_width, window_height);
            auto const at = since_start();
            if (hash != 0 && hash != blank && std::none_of(pictures.begin(), pictures.end(), [&](Picture const& seen) { return seen.hash == hash; })) {
                pictures.push_back({ hash, at, tree_cpu_ms(process->pid()) });
                last_new = Clock::now();
            }
        }
        auto const text = read_text(log_path);
        if (text.size() > log_read) {
            std::istringstream lines(text.substr(log_read));
            log_read = text.size();
            for (std::string line; std::getline(lines, line);) {
                auto const logged = log_time_ms(line) - exec_ms;
                if (stages.process < 0)
                    stages.process = logged;
                if (stages.booted < 0 && line.find("velmora client booted") != std::string::npos)
                    stages.booted = logged;
            }
        }
        if (settled())
            break;
    }
    // Where the screen settled: the card, first shown when its picture first came.
    if (settled()) {
        auto const last = pictures.back().hash;
        for (auto const& picture : pictures) {
            if (picture.hash == last) {
                stages.card = picture.at;
                stages.cpu = picture.cpu;
                break;
            }
        }
    }
    stages.web = child_started_ms(process->pid(), "WebKitWebProces");
    process->stop(SIGTERM, std::chrono::seconds(20));
    return stages;
}

// Saves a server's address the way a user does: typed into the connect card
// of a fresh home (it is kept even when the server does not answer).
void save_server_address(test::XvfbServer const& x_server, std::filesystem::path const& home, std::string const& program)
{
    auto const log_path = home / "data" / "velmora" / "velmora.log";
    auto process = test::ChildProcess::start(program, client_options(x_server, home));
    auto const logged = [&](std::string_view needle) {
        auto const deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (read_text(log_path).find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    if (!logged("velmora client booted"))
        throw std::runtime_error("the client did not boot");
    // The connect card's field has the focus once it is drawn; typing before
    // that is lost, so try again until the probe is logged.
    for (int attempt = 0; attempt < 20 && read_text(log_path).find("probe failed") == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        type_into_window(x_server, "http://127.0.0.1:9");
        logged("probe failed");
    }
    if (read_text(log_path).find("probe failed") == std::string::npos)
        throw std::runtime_error("the server address was not taken");
    // A clean end writes the page's storage out.
    process->stop(SIGTERM, std::chrono::seconds(20));
}

double load_average()
{
    double load = -1;
    std::istringstream(read_text("/proc/loadavg")) >> load;
    return load;
}

double median_of(std::vector<StartStages> const& runs, double StartStages::*field)
{
    std::vector<double> values;
    for (auto const& run : runs)
        values.push_back(run.*field);
    return median(values);
}

void print_stages(char const* label, std::vector<StartStages> const& runs)
{
    auto const stage = [&](double StartStages::*field) { return median_of(runs, field); };
    auto const process = stage(&StartStages::process), web = stage(&StartStages::web), booted = stage(&StartStages::booted),
               card = stage(&StartStages::card), cpu = stage(&StartStages::cpu);
    std::string each;
    for (auto const& run : runs)
        each += fmt::format("{}{:.0f} ({:.0f}/{:.0f})", each.empty() ? "" : ", ", run.card, run.process, run.booted);
    fmt::print("start, {}, median of {}: exec to the card on screen {:.0f} ms (target < {:.0f} ms: {}; each: card (log's first line/boot line) {}); "
               "process up {:.0f} ms, window and web view to the web process's start +{:.0f} ms, its own start and the script to the boot line +{:.0f} ms, "
               "first render and paint +{:.0f} ms (medians of each stage); processor time of the client and its web processes to the card {:.0f} ms\n",
        label, runs.size(), card, start_target_ms, card >= 0 && card < start_target_ms ? "met" : "MISSED", each, process, web - process, booted - web,
        card - booted, cpu);
}

void start_times(std::filesystem::path const& work, std::vector<std::string> const& programs, int starts)
{
    test::XvfbServer x_server;
    fmt::print("load average before the starts: {:.2f}\n", load_average());
    std::vector<std::vector<StartStages>> cold(programs.size()), returning(programs.size());
    for (int run = 0; run < starts; ++run) {
        for (std::size_t which = 0; which < programs.size(); ++which)
            cold[which].push_back(start_once(x_server, work / fmt::format("cold-{}-{}", which, run), programs[which]));
    }
    for (std::size_t which = 0; which < programs.size(); ++which) {
        auto const returning_home = work / fmt::format("returning-{}", which);
        save_server_address(x_server, returning_home, programs[which]);
        // One start first, so the web view's own caches are as a returning user's.
        start_once(x_server, returning_home, programs[which]);
    }
    // The reference in turn with the returning starts, in a profile it keeps.
    std::vector<StartStages> floor;
    start_once(x_server, work / "floor", VELMORA_WEBKIT_FLOOR_BINARY, false);
    for (int run = 0; run < starts; ++run) {
        for (std::size_t which = 0; which < programs.size(); ++which)
            returning[which].push_back(start_once(x_server, work / fmt::format("returning-{}", which), programs[which]));
        floor.push_back(start_once(x_server, work / "floor", VELMORA_WEBKIT_FLOOR_BINARY, false));
    }
    auto const floor_card = median_of(floor, &StartStages::card);
    std::string each;
    for (auto const& run : floor)
        each += fmt::format("{}{:.0f}", each.empty() ? "" : ", ", run.card);
    fmt::print("reference: a bare WebKitGTK window set up as the client's, showing a static card (no script), median of {}: {:.0f} ms (each {}); "
               "its web process started at {:.0f} ms; processor time to the card {:.0f} ms\n",
        floor.size(), floor_card, each, median_of(floor, &StartStages::web), median_of(floor, &StartStages::cpu));
    for (std::size_t which = 0; which < programs.size(); ++which) {
        if (programs.size() > 1)
            fmt::print("-- {}\n", programs[which]);
        print_stages("cold (a fresh profile: the connect card)", cold[which]);
        print_stages("returning (a saved server: the sign-in card)", returning[which]);
        auto const card = median_of(returning[which], &StartStages::card);
        fmt::print("  the sign-in card over the bare window: +{:.0f} ms ({:.2f}x the reference); the target leaves the client {:.0f} ms over it\n", card - floor_card,
            card / floor_card, start_target_ms - floor_card);
    }
    fmt::print("load average after the starts: {:.2f}\n", load_average());
}

void serving_times()
{
    auto const& packed = shell::packed_interface();
    shell::PackedEntry const* script = nullptr;
    for (auto const& entry : packed.entries) {
        if (entry.path.ends_with(".js"))
            script = &entry;
    }
    if (!script) {
        fmt::print("packed serving: no script in the packed interface\n");
        return;
    }
    auto const plain = shell::unpack(*script).value();
    std::vector<double> packed_times, plain_times;
    std::size_t sink = 0;
    for (int run = 0; run < serve_runs; ++run) {
        auto start = Clock::now();
        auto const resolved = shell::resolve_packed(packed, script->path);
        auto const body = shell::unpack(*resolved->entry);
        packed_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        sink += body->size();
        start = Clock::now();
        std::string const copy(plain);
        plain_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        sink += copy.size();
    }
    // As the window serves it: the files unpacked once on a thread started
    // with the scheme. A request at once waits for the thread (an upper
    // bound: the web process asks hundreds of ms after the scheme is set up,
    // when the bytes are long ready); a later one only shares them.
    std::vector<double> first_times, kept_times;
    for (int run = 0; run < serve_runs; ++run) {
        shell::UnpackedFiles files(packed);
        auto start = Clock::now();
        files.warm();
        auto body = files.get(*shell::resolve_packed(packed, script->path)->entry);
        first_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        sink += (*body)->size();
        start = Clock::now();
        body = files.get(*shell::resolve_packed(packed, script->path)->entry);
        kept_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        sink += (*body)->size();
    }
    auto const packed_median = median(packed_times);
    auto const served_median = median(first_times);
    fmt::print("packed serving: {} ({} bytes, {} packed), median of {}: {:.2f} ms unpacked per request, {:.3f} ms for the same bytes uncompressed; "
               "as served (unpacked once, on a thread started with the scheme) {:.2f} ms for a request the moment the thread starts, {:.3f} ms for a later one "
               "(target < {:.0f} ms: {}){}\n",
        script->path, plain.size(), script->brotli.size(), serve_runs, packed_median, median(plain_times), served_median, median(kept_times),
        serve_target_ms, median(kept_times) < serve_target_ms ? "met" : "MISSED", sink == 0 ? "!" : "");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int starts = default_starts;
    if (arguments.size() >= 2 && arguments[0] == "--starts") {
        starts = std::atoi(arguments[1].c_str());
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    // A work folder that looks like an option is a mistyped option: taken as a
    // folder it would be made in the current directory.
    if (arguments.empty() || starts < 1 || arguments[0].starts_with("-")) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    std::vector<std::string> programs { VELMORA_CLIENT_BINARY };
    programs.insert(programs.end(), arguments.begin() + 1, arguments.end());
    // A misplaced option would otherwise be started as a client, and each of
    // its starts would wait out the whole bound for a card.
    for (auto const& program : programs) {
        if (::access(program.c_str(), X_OK) != 0) {
            fmt::print(stderr, "not a program: {}\n{}", program, usage);
            return 2;
        }
    }
    // Caught here so the stack unwinds: each started client is stopped by its
    // handle's destructor, where an uncaught throw would leave it running.
    try {
        serving_times();
        start_times(arguments[0], programs, starts);
    } catch (std::exception const& failure) {
        fmt::print(stderr, "velmora_window_bench: {}\n", failure.what());
        return 1;
    }
    return 0;
}
