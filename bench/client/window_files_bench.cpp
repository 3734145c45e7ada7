// The file commands in the real window (WebKitGTK under Xvfb, the shell host
// with its recording launcher), timed by the page from its call to the
// answer, so the web view's own carrying of the arguments is counted:
//  - opening a 20 MB attachment (target < 1.5 s);
//  - the Markdown export of a 2,000-note docket with 300 attachments of
//    500,000 Base64 characters (150 MB).
// Each through the interface's bridge module (a request body to the app's
// scheme, the attachment's bytes raw after the message), and in the first
// run also as the page sent them before, for the side-by-side: a channel
// message, the bytes as 20 million numbers. Three runs, a fresh client
// each; the medians, the client's peak resident size (web processes not
// counted) and the load.
//
//   velmora_window_files_bench <work-folder> [--quick]
// (--quick: one run, the body road only, while working on it)

#include "shell/shell_run.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmora;

constexpr int full_runs = 3;
constexpr std::size_t open_bytes = 20'000'000;
constexpr int note_count = 2000;
constexpr int attachment_count = 300;
constexpr std::size_t base64_length = 500'000;
constexpr double open_target_ms = 1500;

long peak_resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

double load_average()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct Figures {
    double open_ms = -1;
    double export_ms = -1;
    double channel_open_ms = -1;
    double channel_export_ms = -1;
    long peak_kib = -1;
    std::vector<std::string> stages; // the bridge's own times, from the client's log
    std::string page_stages;         // the page's own share, taken apart
    std::string failure;
};

Figures one_run(test::XvfbServer const& x_server, std::filesystem::path const& home, bool channel_too)
{
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "tmp");
    nlohmann::json const page = { { "scenario", "files" }, { "openBytes", open_bytes }, { "noteCount", note_count }, { "attachmentCount", attachment_count },
        { "base64Length", base64_length }, { "destDir", (home / "export").string() }, { "channelToo", channel_too } };
    test::ShellHostRun run(x_server, home, { { "page", page } }, { { "TMPDIR", (home / "tmp").string() } });
    // The channel road alone took over 100 s at load 30.
    auto const report = run.wait_report(std::chrono::seconds(channel_too ? 900 : 300));
    Figures figures;
    if (report.is_null() || !report.contains("files")) {
        figures.failure = report.is_null() ? "no report: " + run.output() : report.dump().substr(0, 400);
        return figures;
    }
    auto const& files = report["files"];
    for (auto const* name : { "open", "exported", "openByChannel", "exportedByChannel" })
        if (files.contains(name) && !files[name].contains("value"))
            figures.failure += fmt::format("{}: {} ", name, files[name].dump().substr(0, 300));
    figures.page_stages = files["pageStages"].dump();
    figures.open_ms = files["open"]["ms"].get<double>();
    figures.export_ms = files["exported"]["ms"].get<double>();
    if (channel_too) {
        figures.channel_open_ms = files["openByChannel"]["ms"].get<double>();
        figures.channel_export_ms = files["exportedByChannel"]["ms"].get<double>();
    }
    figures.peak_kib = peak_resident_kib(run.process().pid());
    run.stop();
    std::istringstream log(test::read_text(run.data_dir() / "velmora.log"));
    for (std::string line; std::getline(log, line);)
        if (auto const at = line.find("bridge "); at != std::string::npos && line.find(" bytes, as text ") != std::string::npos)
            figures.stages.push_back(line.substr(at));
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    bool const quick = argc == 3 && std::string_view(argv[2]) == "--quick";
    if (argc != 2 && !quick) {
        fmt::print(stderr, "usage: velmora_window_files_bench <work-folder> [--quick]\n");
        return 2;
    }
    int const runs = quick ? 1 : full_runs;
    std::filesystem::path const work = argv[1];
    std::filesystem::create_directories(work);
    test::XvfbServer x_server;
    std::vector<double> open_ms, export_ms, peaks;
    std::vector<std::string> stages;
    std::string page_stages;
    double channel_open_ms = -1, channel_export_ms = -1, channel_load = 0;
    for (int i = 0; i < runs; ++i) {
        auto const figures = one_run(x_server, work / "window-files", i == 0 && !quick);
        if (i == 0) {
            channel_open_ms = figures.channel_open_ms;
            channel_export_ms = figures.channel_export_ms;
            channel_load = load_average();
        }
        if (!figures.failure.empty()) {
            fmt::print("file commands in the window: run {} failed: {}\n", i + 1, figures.failure);
            return 1;
        }
        open_ms.push_back(figures.open_ms);
        export_ms.push_back(figures.export_ms);
        peaks.push_back(double(figures.peak_kib) / 1024);
        stages = figures.stages;
        page_stages = figures.page_stages;
    }
    std::filesystem::remove_all(work / "window-files");
    fmt::print("file commands in the window (page's call to its answer, median of {}; load {:.1f}):\n", runs, load_average());
    fmt::print("  open a 20 MB attachment (request body, raw bytes after the message): {:.0f} ms (target < {:.0f} ms: {})\n", median(open_ms), open_target_ms,
        median(open_ms) < open_target_ms ? "met" : "MISSED");
    fmt::print("  markdown export, {} notes, {} attachments, {:.0f} MB of Base64 (request body): {:.0f} ms\n", note_count, attachment_count,
        double(attachment_count * base64_length) / 1e6, median(export_ms));
    if (!quick) {
        fmt::print("  the same through the channel, as sent before (first run only, load {:.1f}):\n", channel_load);
        fmt::print("    open, 20 million numbers: {:.0f} ms ({:.1f}x the body road)\n", channel_open_ms, channel_open_ms / median(open_ms));
        fmt::print("    markdown export: {:.0f} ms ({:.1f}x the body road)\n", channel_export_ms, channel_export_ms / median(export_ms));
    }
    fmt::print("  client peak resident size (web processes not counted): {:.0f} MB\n", median(peaks));
    fmt::print("  the last run's bridge stages (the message made text in the client, then routed and run):\n");
    for (auto const& stage : stages)
        fmt::print("    {}\n", stage);
    fmt::print("  the last run's page stages, timed apart (ms): {}\n", page_stages);
    return 0;
}
