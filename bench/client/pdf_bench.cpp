// PDF benchmark (Xvfb), printing figures:
//  - a 200-note docket (the printable document's skeleton and style rules,
//    each note two paragraphs and one 50 KB inlined image): pdf_from_html's
//    wall time by the native road (velmora-shell-host, the print view) and
//    by the browser road (velmora-invoke --args-file, Chromium), side by
//    side, with the client's peak resident size; targets: native < 20 s and
//    not more than 2× the fallback;
//  - the pdf.stage times of a single note by the native road.
//
//   velmora_pdf_bench <work-folder>

#include "shell/shell_run.hpp"
#include "support/printable.hpp"

#include <fmt/format.h>

#include <regex>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// Prints the same generated document to PDF by two roads and compares their times. One HTML string
// is built and given first to the shell host on a virtual X display, then to the command-line
// program, each in its own home folder. The two times have different sources: the native one is
// read from the stage lines in the host's log, the other is wall time around the whole process. A
// second native run with a single note adds its stage times but does not count towards the
// targets.
constexpr int docket_notes = 200;
constexpr double native_target_s = 20;

// Each note gets its own number in its title, its text and its image arguments, so no two sections
// are built from the same input.
std::string docket()
{
    std::vector<test::PrintableSection> sections;
    for (int i = 0; i < docket_notes; ++i) {
        sections.push_back({ fmt::format("Visit {}", i + 1),
            fmt::format("<p>Presenting complaint and history for visit {}: mild pain, no fever, sleeping well.</p>"
                        "<p>Plan: review in two weeks; dressing changed; patient informed.</p>{}",
                i + 1, test::inlined_image(128, 128, static_cast<std::uint32_t>(i + 1))) });
    }
    return test::printable_document(sections, "Docket");
}

// VmHWM is the kernel's high-water mark for this one process, without its children. The process
// must still be running; once it is gone the file cannot be opened and the result is -1.
long peak_resident_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

// The -1 values stand until a figure has been read; `failure` stays empty when the host reported a
// PDF.
struct NativeRun {
    double seconds = -1;
    long peak_kib = -1;
    std::vector<std::string> stages;
    std::string failure;
};

NativeRun native(test::XvfbServer const& x_server, std::filesystem::path const& home, std::string const& html)
{
    std::filesystem::create_directories(home / "tmp");
    auto const dest = (home / "native.pdf").string();
    nlohmann::json const setup = { { "page", { { "scenario", "pdf" }, { "html", html }, { "dest", dest } } }, { "pdf_browsers", nlohmann::json::array() } };
    test::ShellHostRun run(x_server, home, setup, { { "TMPDIR", (home / "tmp").string() } });
    auto const report = run.wait_report(std::chrono::seconds(300));
    NativeRun result;
    // The null test must come first, as indexing a constant null value throws. On failure the
    // whole report is kept as the reason, and the log is not read.
    if (report.is_null() || !report["pdf"].contains("value")) {
        result.failure = report.is_null() ? "no report" : report.dump();
        return result;
    }
    // Taken before the stop, because the process's /proc entry goes away with it.
    result.peak_kib = peak_resident_kib(run.process().pid());
    run.stop();
    std::istringstream log(test::read_text(run.data_dir() / "velmora.log"));
    // The group keeps what follows "pdf.stage " on the line, which is printed later as it stands.
    std::regex const stage(R"(velmora_lib::pdf - pdf\.stage (.*))");
    for (std::string line; std::getline(log, line);) {
        std::smatch match;
        if (std::regex_search(line, match, stage)) {
            result.stages.push_back(match[1]);
            if (line.find("TOTAL ms=") != std::string::npos)
                result.seconds = std::stod(line.substr(line.find("TOTAL ms=") + 9)) / 1000;
        }
    }
    return result;
}

double fallback(std::filesystem::path const& home, std::string const& html, std::string& failure)
{
    std::filesystem::create_directories(home / "tmp");
    auto const arguments = home / "args.json";
    // The HTML goes through a file because Linux limits a single command-line argument to 128 KiB.
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the command starts.
    std::ofstream(arguments) << nlohmann::json({ { "html", html }, { "dest", (home / "fallback.pdf").string() } }).dump();
    test::ProcessOptions options;
    options.args = { "--args-file", arguments.string(), "pdf_from_html" };
    options.env = { { "HOME", home.string() }, { "XDG_DATA_HOME", (home / "data").string() }, { "TMPDIR", (home / "tmp").string() } };
    auto const started = Clock::now();
    auto const result = test::run_command(VELMORA_INVOKE_BINARY, options, std::chrono::seconds(300));
    double const seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (result.exit_code != 0)
        failure = result.out + result.err;
    // The time is returned for a failed command too.
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fmt::print(stderr, "usage: velmora_pdf_bench <work-folder>\n");
        return 2;
    }
    std::filesystem::path const work = argv[1];
    std::filesystem::create_directories(work);
    // Declared here so that the display outlives both native runs, which share it.
    test::XvfbServer x_server;
    auto const html = docket();
    fmt::print("pdf: a {}-note docket, {:.1f} MB of printable HTML\n", docket_notes, html.size() / 1e6);

    auto const by_native = native(x_server, work / "native", html);
    std::string fallback_failure;
    double const by_fallback = fallback(work / "fallback", html, fallback_failure);
    if (!by_native.failure.empty())
        fmt::print("  native road failed: {}\n", by_native.failure);
    if (!fallback_failure.empty())
        fmt::print("  fallback failed: {}\n", fallback_failure);
    fmt::print("  native road (print view):   {:7.2f} s   (target < {:.0f} s and <= 2x the fallback)\n", by_native.seconds, native_target_s);
    fmt::print("  fallback (headless Chromium, whole velmora-invoke run): {:7.2f} s\n", by_fallback);
    // The test avoids a division by zero.
    fmt::print("  native / fallback: {:.2f}x\n", by_fallback > 0 ? by_native.seconds / by_fallback : 0);
    fmt::print("  client peak resident size (VmHWM, web processes not counted): {:.1f} MB\n", by_native.peak_kib / 1024.0);
    for (auto const& stage : by_native.stages)
        fmt::print("    {}\n", stage);

    // A home of its own keeps this run's files apart from those of the docket.
    auto const single = native(x_server, work / "single", test::printable_document({ { "Intake summary", "<p>Allergies: none known.</p>" + test::inlined_image(128, 128) } }, "Intake summary"));
    fmt::print("pdf: a single note by the native road (the interface allows it 75 s)\n");
    if (!single.failure.empty())
        fmt::print("  failed: {}\n", single.failure);
    for (auto const& stage : single.stages)
        fmt::print("    {}\n", stage);
    // Both limits apply: with a fallback of 8 s the native road has 16 s, not 20.
    bool const met = by_native.failure.empty() && by_native.seconds < native_target_s && by_native.seconds <= 2 * by_fallback;
    fmt::print("  targets {}\n", met ? "met" : "NOT met");
    // Missed targets and failed roads are only printed; the exit code stays 0.
    return 0;
}
