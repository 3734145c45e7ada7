// Window benchmark (Xvfb), printing figures:
//  - start: exec of `velmora` to the interface's boot line (its script
//    running), median of 5 cold starts (a fresh home each) and 5 warm ones
//    (the same home again); target warm < 1 s on a quiet machine. Each start
//    is cut in two from the client's own log: the process up to its first
//    line, then the window, the web process and the script up to the boot
//    line;
//  - packed serving: resolving and unpacking the interface script, median of
//    200, beside the same bytes copied uncompressed; target < 15 ms.
//
//   velmora_window_bench <work-folder>

#include "shell/packed_files.hpp"
#include "support/xvfb.hpp"

#include "velmora/test_support/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int boot_runs = 5;
constexpr int serve_runs = 200;
constexpr double warm_start_target_ms = 1000;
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
    double booted = -1;  // the interface's boot line
};

// "2026-12-15T13:19:35.402Z  …": milliseconds of the day, enough within one start.
double log_time_ms(std::string_view line)
{
    if (line.size() < 24 || line[10] != 'T')
        return -1;
    auto const number = [&](std::size_t at, std::size_t length) { return std::stod(std::string(line.substr(at, length))); };
    return ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
}

StartStages start_once(test::XvfbServer const& x_server, std::filesystem::path const& home)
{
    auto const log_path = home / "data" / "velmora" / "velmora.log";
    auto const before = read_text(log_path).size();
    test::ProcessOptions options;
    options.env = { { "HOME", home.string() }, { "XDG_DATA_HOME", (home / "data").string() }, { "XDG_CACHE_HOME", (home / "cache").string() },
        { "DISPLAY", x_server.display() }, { "GDK_BACKEND", "x11" } };
    auto const wall_before = std::chrono::system_clock::now();
    auto const start = Clock::now();
    auto process = test::ChildProcess::start(VELMORA_CLIENT_BINARY, options);
    // The log's clock is the wall clock: the exec's place on it.
    auto const exec_ms = [&] {
        auto const since_midnight = wall_before.time_since_epoch() % std::chrono::hours(24);
        return std::chrono::duration<double, std::milli>(since_midnight).count();
    }();
    StartStages stages;
    while (Clock::now() - start < std::chrono::seconds(60) && stages.booted < 0) {
        auto const text = read_text(log_path);
        std::istringstream lines(text.size() > before ? text.substr(before) : std::string());
        for (std::string line; std::getline(lines, line);) {
            auto const at = log_time_ms(line) - exec_ms;
            if (stages.process < 0)
                stages.process = at;
            if (stages.booted < 0 && line.find("velmora client booted") != std::string::npos)
                stages.booted = at;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process->stop(SIGTERM, std::chrono::seconds(20));
    return stages;
}

void print_stages(char const* label, std::vector<StartStages> const& runs)
{
    auto const stage = [&](double StartStages::*field) {
        std::vector<double> values;
        for (auto const& run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    auto const process = stage(&StartStages::process), booted = stage(&StartStages::booted);
    fmt::print("start, {}, median of {}: exec to the interface's boot line {:.0f} ms (target < {:.0f} ms: {}); process up {:.0f} ms, "
               "window, web process and script +{:.0f} ms\n",
        label, runs.size(), booted, warm_start_target_ms, booted >= 0 && booted < warm_start_target_ms ? "met" : "MISSED", process, booted - process);
}

void start_times(std::filesystem::path const& work)
{
    test::XvfbServer x_server;
    std::vector<StartStages> cold, warm;
    for (int run = 0; run < boot_runs; ++run)
        cold.push_back(start_once(x_server, work / fmt::format("cold-{}", run)));
    auto const warm_home = work / "warm";
    start_once(x_server, warm_home);
    for (int run = 0; run < boot_runs; ++run)
        warm.push_back(start_once(x_server, warm_home));
    print_stages("cold (a fresh profile)", cold);
    print_stages("warm (the same profile again)", warm);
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
    auto const packed_median = median(packed_times);
    fmt::print("packed serving: {} ({} bytes, {} packed), median of {}: {:.2f} ms unpacked per request, {:.3f} ms for the same bytes uncompressed "
               "(target < {:.0f} ms: {}){}\n",
        script->path, plain.size(), script->brotli.size(), serve_runs, packed_median, median(plain_times), serve_target_ms,
        packed_median < serve_target_ms ? "met" : "MISSED", sink == 0 ? "!" : "");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fmt::print(stderr, "usage: velmora_window_bench <work-folder>\n");
        return 2;
    }
    serving_times();
    start_times(argv[1]);
    return 0;
}
