// Figures for the client's native core:
//  - file log throughput: 4 threads × 250,000 lines with rotation on, in
//    lines/s and MB/s, beside dd writing the same bytes to the same disk
//    (once with one write per line, as the log does, once in 1 MiB blocks);
//    target at least 200,000 lines/s;
//  - start-up: exec of `velmora` to its "starting up" line in the log,
//    median of 20 runs; target under 20 ms.
//
//   velmora_client_bench <work-folder>

#include "logging/file_logger.hpp"
#include "logging/line_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs two measurements one after the other in the same work folder and prints their figures. The
// first has several threads write through one shared logger, then has dd write the same amount, so
// both times come from the same disk. The second uses the work folder as the home of a forked
// client and polls that client's log file until the awaited line appears. Each such start deletes
// the data folder it made, which the next start relies on. Targets affect only the printed words,
// not the exit code.
extern char** environ;

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int thread_count = 4;
constexpr int lines_per_thread = 250'000;
constexpr int startup_runs = 20;
// The run writes 4 × 250,000 = 1,000,000 lines, so meeting this means finishing within 5 s.
constexpr double log_target_lines_per_second = 200'000;
constexpr double startup_target_ms = 20;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A log that cannot be opened ends the whole program with exit code 1, so the start-up figures are
// not taken either.
void log_throughput(std::filesystem::path const& work)
{
    auto const folder = work / "log";
    std::filesystem::create_directories(folder);
    auto logger = system_log::FileLogger::open(folder / system_log::log_file_name, std::chrono::system_clock::now);
    if (!logger) {
        fmt::print("cannot open the log: {}\n", logger.error().message());
        std::exit(1);
    }
    // A typical interface line: a component target and a short text with ids and counts.
    auto const message = std::string("[MainView.handleAttachment] attachment 4711 saved; bytes=183204 notes=12");
    // One line is formatted only to learn its size. The byte totals below multiply this sample by
    // the number of lines, so they hold as long as every line formats to the same length.
    auto const line_size = system_log::format_line(std::chrono::system_clock::now(), logging::Level::Info, logging::targets::frontend, message).size();

    auto const start = Clock::now();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < thread_count; ++thread) {
        // The threads capture locals by reference; the joins below keep those alive until the last
        // thread is done, and also make the elapsed time cover the slowest thread.
        threads.emplace_back([&] {
            for (int line = 0; line < lines_per_thread; ++line)
                (*logger)->log({ logging::Level::Info, logging::targets::frontend, message });
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto const elapsed = seconds_since(start);
    double const lines = double(thread_count) * lines_per_thread;
    double const megabytes = lines * double(line_size) / 1e6;
    auto const lines_per_second = lines / elapsed;
    fmt::print("file log: {} threads x {} lines of {} bytes, {:.1f} MB with rotation: {:.3f} s, {:.0f} lines/s, {:.1f} MB/s (target >= {:.0f} lines/s: {})\n",
        thread_count, lines_per_thread, line_size, megabytes, elapsed, lines_per_second, megabytes / elapsed,
        log_target_lines_per_second, lines_per_second >= log_target_lines_per_second ? "met" : "MISSED");

    struct DdRun {
        std::string label;
        std::size_t block;
        std::size_t count;
    };
    auto const total_bytes = static_cast<std::size_t>(lines) * line_size;
    // The block count of the second run is rounded up, so dd never writes less than the log did.
    // With lines of 120 bytes, 120,000,000 bytes come to 114.4 blocks and dd writes 115.
    DdRun const runs[] = {
        { "one write per line", line_size, static_cast<std::size_t>(lines) },
        { "1 MiB blocks", 1 << 20, (total_bytes + (1 << 20) - 1) >> 20 },
    };
    for (auto const& run : runs) {
        auto const target = work / "dd.out";
        // Append mode matches a log that grows at its end. The file is removed after each
        // successful run, so the next one starts from nothing.
        auto const command = fmt::format("dd if=/dev/zero of='{}' bs={} count={} oflag=append conv=notrunc status=none", target.string(), run.block, run.count);
        auto const dd_start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            fmt::print("dd failed\n");
            continue;
        }
        auto const dd_elapsed = seconds_since(dd_start);
        fmt::print("dd, {}: {:.3f} s, {:.1f} MB/s; the log takes {:.2f}x dd's time\n", run.label, dd_elapsed,
            double(run.block) * double(run.count) / 1e6 / dd_elapsed, elapsed / dd_elapsed);
        std::filesystem::remove(target);
    }
}

// Gives the milliseconds from just before the fork to the moment the line is found in the log, so
// the cost of the fork itself is included.
double startup_once(std::filesystem::path const& home)
{
    auto const log_path = home / "data" / "velmora" / system_log::log_file_name;
    std::string const home_variable = "HOME=" + home.string();
    std::string const data_variable = "XDG_DATA_HOME=" + (home / "data").string();
    std::vector<char*> environment;
    // The variables replaced below are left out of the copy, since a second HOME entry would leave
    // it open which one the client reads. Anything starting with VELMORA_ is dropped so that the
    // caller's settings do not alter the run.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME=") && !text.starts_with("VELMORA_"))
            environment.push_back(*entry);
    }
    // These are bare pointers into the two strings above, which must therefore live until the
    // exec. The list is complete before the fork, so the child allocates nothing.
    environment.push_back(const_cast<char*>(home_variable.c_str()));
    environment.push_back(const_cast<char*>(data_variable.c_str()));
    environment.push_back(nullptr);
    char const* program = VELMORA_CLIENT_BINARY;
    char* const argv[] = { const_cast<char*>(program), nullptr };

    auto const start = Clock::now();
    pid_t const child = fork();
    if (child == 0) {
        int const null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execve(program, argv, environment.data());
        // Reached only when the exec fails. Unlike exit, _exit does not flush the output buffers
        // copied from the parent, which would print their text twice.
        _exit(127);
    }
    double elapsed = -1;
    auto const deadline = start + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // The file is opened and read afresh on each pass. Until the client has created it, the
        // read yields an empty text and the search simply fails. A log left from an earlier start
        // would match at once, hence the removal at the end.
        std::ifstream in(log_path);
        std::stringstream contents;
        contents << in.rdbuf();
        if (contents.str().find("velmora client starting up") != std::string::npos) {
            elapsed = seconds_since(start) * 1000;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The child is waited for before its folder is removed, so it cannot write there during or
    // after the removal.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(home / "data");
    return elapsed;
}

void startup_time(std::filesystem::path const& work)
{
    std::vector<double> times;
    for (int run = 0; run < startup_runs; ++run)
        times.push_back(startup_once(work));
    std::sort(times.begin(), times.end());
    // The mean of the two middle values, indices 9 and 10 of 20. This holds for an even number of
    // runs; an odd one would need the single middle value.
    auto const median = (times[startup_runs / 2 - 1] + times[startup_runs / 2]) / 2;
    fmt::print("start-up: exec to the \"starting up\" log line, {} runs (a fresh data folder each): median {:.2f} ms, min {:.2f} ms, max {:.2f} ms (target < {:.0f} ms: {})\n",
        startup_runs, median, times.front(), times.back(), startup_target_ms, median < startup_target_ms ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fmt::print(stderr, "usage: velmora_client_bench <work-folder>\n");
        return 2;
    }
    std::filesystem::path const work = argv[1];
    log_throughput(work);
    startup_time(work);
    return 0;
}
