// Window benchmark (Xvfb), printing figures:
//  - boot: exec of `velmora` to the interface's boot line in velmora.log,
//    median of 5 cold starts (a fresh home each) and 5 warm ones (the same
//    home again); target warm < 1.5 s;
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
constexpr double warm_boot_target_ms = 1500;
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

double boot_once(test::XvfbServer const& x_server, std::filesystem::path const& home)
{
    auto const log_path = home / "data" / "velmora" / "velmora.log";
    auto count_boots = [&] {
        auto const text = read_text(log_path);
        std::size_t count = 0;
        for (auto at = text.find("velmora client booted"); at != std::string::npos; at = text.find("velmora client booted", at + 1))
            ++count;
        return count;
    };
    auto const before = count_boots();
    test::ProcessOptions options;
    options.env = { { "HOME", home.string() }, { "XDG_DATA_HOME", (home / "data").string() }, { "XDG_CACHE_HOME", (home / "cache").string() },
        { "DISPLAY", x_server.display() }, { "GDK_BACKEND", "x11" } };
    auto const start = Clock::now();
    auto process = test::ChildProcess::start(VELMORA_CLIENT_BINARY, options);
    double elapsed = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (count_boots() > before) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    process->stop(SIGTERM, std::chrono::seconds(20));
    return elapsed;
}

void boot_times(std::filesystem::path const& work)
{
    test::XvfbServer x_server;
    std::vector<double> cold, warm;
    for (int run = 0; run < boot_runs; ++run)
        cold.push_back(boot_once(x_server, work / fmt::format("cold-{}", run)));
    auto const warm_home = work / "warm";
    boot_once(x_server, warm_home);
    for (int run = 0; run < boot_runs; ++run)
        warm.push_back(boot_once(x_server, warm_home));
    auto const warm_median = median(warm);
    fmt::print("boot: exec to the interface's boot line, median of {}: cold {:.0f} ms, warm {:.0f} ms (target warm < {:.0f} ms: {})\n", boot_runs,
        median(cold), warm_median, warm_boot_target_ms, warm_median < warm_boot_target_ms ? "met" : "MISSED");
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
    boot_times(argv[1]);
    return 0;
}
