// Figures for the client's file commands, each through velmora-invoke as
// the window would run it, both straight to the dispatcher and the window's
// whole road (the page's message {cmd, args} through the bridge's router):
//  - Markdown export of a 2,000-note docket with 300 attachments (150 MB of
//    Base64): wall time and MB/s of attachment data, beside `base64 -d` of
//    the same data to the same disk; target at least 0.5x that reference;
//  - ENEX upload of a 1 GiB file to a discarding loopback stub: MB/s beside
//    curl streaming the same file (`-T`) to the same stub, and the peak resident
//    size; targets at least 0.8x curl, peak under 64 MB;
//  - opening a 20 MB attachment given as 20 million JSON numbers: time from
//    the call to the launcher and peak memory; target under 1.5 s.
// Each is run in pairs with its reference, the order alternating so that
// neither side always meets a cold cache or a busy moment first; the figures
// are the medians.
//
// With an older velmora-invoke (built from this tree's harness over older
// client code), each figure is measured for it too, in the same rounds.
//
//   velmora_file_commands_bench <work-folder> [older-velmora-invoke]

#include "support/http_stub.hpp"

#include "velmora/common/base64.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int note_count = 2000;
constexpr int attachment_count = 300;
constexpr std::size_t attachment_bytes = 375'000; // 500,000 Base64 characters each
constexpr std::uint64_t upload_bytes = std::uint64_t(1) << 30;
constexpr std::size_t open_bytes = 20'000'000;
constexpr int pairs = 3;

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs argv to its end with stdout into `out` (or /dev/null); wall time and
// the program's peak resident size. The peak comes from /usr/bin/time: a
// child forked from this process would inherit this process's own peak in
// its count.
Run run(std::vector<std::string> const& argv, fs::path const& out = "/dev/null")
{
    auto const peak_file = fs::temp_directory_path() / fmt::format("velmora-bench-peak-{}", ::getpid());
    auto const start = Clock::now();
    pid_t const pid = ::fork();
    if (pid == 0) {
        int const fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        std::vector<std::string> const wrapped_head = { "/usr/bin/time", "-f", "%M", "-o", peak_file.string() };
        std::vector<char*> args;
        for (auto const& arg : wrapped_head)
            args.push_back(const_cast<char*>(arg.c_str()));
        for (auto const& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Run result { std::chrono::duration<double>(Clock::now() - start).count(), 0, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
    std::ifstream(peak_file) >> result.peak_kib;
    fs::remove(peak_file);
    return result;
}

void check(Run const& result, std::string_view what)
{
    if (result.status != 0) {
        fmt::print("{} failed (exit {})\n", what, result.status);
        std::exit(1);
    }
}

// The median run by time; its peak is that run's.
Run median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](Run const& a, Run const& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

// Runs each of `sides` `pairs` times, in turn, starting with a different
// side each round; `before_each` clears what a run leaves. The medians, in
// the order given.
std::vector<Run> alternating(std::vector<std::function<Run()>> const& sides, std::function<void()> const& before_each = [] {})
{
    std::vector<std::vector<Run>> runs(sides.size());
    for (int round = 0; round < pairs; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            auto const side = (k + static_cast<std::size_t>(round)) % sides.size();
            before_each();
            runs[side].push_back(sides[side]());
        }
    }
    std::vector<Run> medians;
    for (auto& side : runs)
        medians.push_back(median(std::move(side)));
    return medians;
}

// A build under measurement: "this" or "older".
struct Build {
    std::string label;
    std::string invoke;
};

// The window's two roads into the dispatcher.
struct Road {
    std::string_view label;
    std::vector<std::string> flags;
};
std::vector<Road> const roads = { { "to the dispatcher", {} }, { "through the bridge", { "--bridge" } } };

std::vector<std::string> invocation(Build const& build, Road const& road, std::vector<std::string> const& rest)
{
    std::vector<std::string> argv { build.invoke };
    argv.insert(argv.end(), road.flags.begin(), road.flags.end());
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

double load_average()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

void markdown_export(fs::path const& work, std::vector<Build> const& builds)
{
    auto const folder = work / "export";
    fs::create_directories(folder);
    std::vector<unsigned char> bytes(attachment_bytes);
    nlohmann::json notes = nlohmann::json::array();
    std::ofstream reference(folder / "all.b64", std::ios::binary);
    for (int i = 0; i < note_count; ++i) {
        nlohmann::json attachments = nlohmann::json::array();
        if (i < attachment_count) {
            for (std::size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = static_cast<unsigned char>((b * 31 + std::size_t(i)) % 256);
            auto const text = velmora::base64_encode(bytes);
            reference << text;
            attachments.push_back({ { "filename", fmt::format("scan-{}.png", i) }, { "mime_type", "image/png" }, { "data_base64", text } });
        }
        notes.push_back({ { "title", fmt::format("Visit {}", i % 700) }, { "body", fmt::format("Note {} of the docket.\n\n![](media/scan-{}.png)\n", i, i) },
            { "attachments", std::move(attachments) } });
    }
    reference.close();
    auto const args = folder / "args.json";
    std::ofstream(args, std::ios::binary) << nlohmann::json { { "notebook", { { "name", "Docket" }, { "notes", std::move(notes) } } }, { "destDir", (folder / "out").string() } }.dump();
    double const megabytes = double(attachment_count) * double(attachment_bytes) / 1e6;

    auto const out = folder / "out";
    std::vector<std::function<Run()>> sides { [&] { return run({ "base64", "-d", (folder / "all.b64").string() }, folder / "reference.bin"); } };
    for (auto const& build : builds)
        for (auto const& road : roads)
            sides.push_back([&, b = &build, r = &road] { return run(invocation(*b, *r, { "--args-file", args.string(), "export_notebook_markdown" })); });
    auto const figures = alternating(sides, [&] { fs::remove_all(out); });
    auto const& decoded = figures[0];
    check(decoded, "base64 -d");
    double const theirs = megabytes / decoded.seconds;
    std::size_t side = 1;
    for (auto const& build : builds) {
        for (auto const& road : roads) {
            auto const& exported = figures[side++];
            check(exported, "export_notebook_markdown");
            double const ours = megabytes / exported.seconds;
            fmt::print("markdown export, {} build, {}: {} notes, {} attachments, {:.0f} MB of Base64: {:.2f} s, {:.1f} MB/s of attachment data, peak {:.0f} MB; "
                       "base64 -d {:.2f} s, {:.1f} MB/s; ratio {:.2f} (target >= 0.5: {}); load {:.1f}\n",
                build.label, road.label, note_count, attachment_count, megabytes * 4 / 3, exported.seconds, ours, double(exported.peak_kib) / 1024,
                decoded.seconds, theirs, ours / theirs, ours / theirs >= 0.5 ? "met" : "MISSED", load_average());
        }
    }
    fs::remove_all(folder);
}

void enex_upload(fs::path const& work, std::vector<Build> const& builds)
{
    auto const file = work / "big.enex";
    {
        int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(upload_bytes)) != 0) {
            fmt::print("cannot make the upload file\n");
            std::exit(1);
        }
        ::close(fd);
    }
    std::string const reply = R"({"notebook_id":1,"notebook_name":"x","notes_imported":0,"attachments_imported":0,"errors":[]})";
    velmora::test::HttpStub stub(200, reply, velmora::test::HttpStub::Body::Discard);
    nlohmann::json const call = { { "args", { { "server_url", stub.url() }, { "bearer_token", "t" }, { "file_path", file.string() } } } };
    // curl's --data-binary @file holds the whole file in memory and refuses
    // 1 GiB; -T streams it with its length, as a POST here.
    std::vector<std::function<Run()>> sides {
        [&] { return run({ "curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "Expect:", "-T", file.string(), stub.url() + "/api/admin/import-enex" }); }
    };
    for (auto const& build : builds)
        sides.push_back([&, b = &build] { return run({ b->invoke, "upload_enex_file", call.dump() }); });
    auto const figures = alternating(sides);
    auto const& curl = figures[0];
    check(curl, "curl");
    double const megabytes = double(upload_bytes) / 1e6;
    for (std::size_t b = 0; b < builds.size(); ++b) {
        auto const& ours = figures[b + 1];
        check(ours, "upload_enex_file");
        double const peak_mb = double(ours.peak_kib) / 1024;
        fmt::print("enex upload, {} build: 1 GiB: {:.2f} s, {:.0f} MB/s, peak {:.1f} MB; curl -T {:.2f} s, {:.0f} MB/s, peak {:.0f} MB; ratio {:.2f} "
                   "(target >= 0.8: {}; peak target < 64 MB: {}); load {:.1f}\n",
            builds[b].label, ours.seconds, megabytes / ours.seconds, peak_mb, curl.seconds, megabytes / curl.seconds, double(curl.peak_kib) / 1024,
            curl.seconds / ours.seconds, curl.seconds / ours.seconds >= 0.8 ? "met" : "MISSED", peak_mb < 64 ? "met" : "MISSED", load_average());
    }
    fs::remove(file);
}

void open_attachment(fs::path const& work, std::vector<Build> const& builds)
{
    auto const folder = work / "open";
    fs::create_directories(folder / "tmp");
    auto const args = folder / "args.json";
    {
        std::ofstream out(args, std::ios::binary);
        out << R"({"args":{"filename":"scan.tiff","mime":"image/tiff","bytes":[)";
        std::string chunk;
        for (std::size_t i = 0; i < open_bytes; ++i) {
            if (i)
                chunk += ',';
            chunk += std::to_string((i * 131) % 256);
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk << "]}}";
    }
    ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    auto const launched = (folder / "launched.txt").string();
    std::vector<std::function<Run()>> sides;
    for (auto const& build : builds)
        for (auto const& road : roads)
            sides.push_back([&, b = &build, r = &road] { return run(invocation(*b, *r, { "--launcher-record", launched, "--args-file", args.string(), "open_attachment_in_default_app" })); });
    auto const figures = alternating(sides, [&] { fs::remove_all(folder / "tmp" / "velmora"); });
    ::unsetenv("TMPDIR");
    std::size_t side = 0;
    for (auto const& build : builds) {
        for (auto const& road : roads) {
            auto const& opened = figures[side++];
            check(opened, "open_attachment_in_default_app");
            fmt::print("open attachment, {} build, {}: 20 MB as {:.0f} MB of JSON numbers: {:.2f} s to the launcher, peak {:.0f} MB (target < 1.5 s: {}); load {:.1f}\n",
                build.label, road.label, double(fs::file_size(args)) / 1e6, opened.seconds, double(opened.peak_kib) / 1024, opened.seconds < 1.5 ? "met" : "MISSED",
                load_average());
        }
    }
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        fmt::print(stderr, "usage: velmora_file_commands_bench <work-folder> [older-velmora-invoke]\n");
        return 2;
    }
    fs::path const work = argv[1];
    fs::create_directories(work);
    std::vector<Build> builds { { "this", VELMORA_INVOKE_BINARY } };
    if (argc == 3)
        builds.push_back({ "older", argv[2] });
    markdown_export(work, builds);
    enex_upload(work, builds);
    open_attachment(work, builds);
    return 0;
}
