// Times the ENEX readers and the ENML converter over one file, beside
// `xmllint --stream --noout` (the reference streaming parser) and a plain
// read (the I/O floor). Each stage runs in a fresh process so that its peak
// resident memory is its own. The "convert" stage reads every note's ENML
// into memory first and times the converter alone; "pass2 streamed" hands
// the attachment data to a sink that only counts it, as the import does.
// With --before, the reader stages of an older build of this program run
// beside this one's, alternating, on the same file.
//
//   velmora_enex_bench <file.enex> [repeats] [--before OLDER-velmora_enex_bench]

#include "velmora/enex/byte_source.hpp"
#include "velmora/enex/enml.hpp"
#include "velmora/enex/reader.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::enex;

namespace {

// The tally a stage returns to run_stage for printing. A field the stage doesn't touch stays 0:
// enml_bytes is filled only by the converting pass, and a plain read leaves notes at 0.
struct Counts {
    std::size_t notes = 0;
    std::size_t bytes = 0; // titles, content and resource data, or Markdown, by stage
    std::size_t enml_bytes = 0;
    std::size_t errors = 0;
};

// Ends the process with 1 on failure, so callers use the result unchecked. In a stage's child
// process that exit code makes measure report the stage as failed, and the message goes to stderr,
// which isn't captured.
FileSource open_or_exit(char const* path)
{
    auto opened = FileSource::open(path);
    if (!opened) {
        std::fprintf(stderr, "open %s: %s\n", path, opened.error().message().c_str());
        std::exit(1);
    }
    return std::move(*opened);
}

// Each read overwrites the same buffer and only the size is kept, so memory stays flat whatever
// the file's size.
Counts plain_read(char const* path)
{
    FileSource file = open_or_exit(path);
    std::array<char, read_buffer_size> buffer;
    Counts counts;
    while (true) {
        auto outcome = file.read(buffer);
        std::size_t const* count = std::get_if<std::size_t>(&outcome);
        if (!count || *count == 0)
            break;
        counts.bytes += *count;
    }
    return counts;
}

// Only title sizes go into bytes here, so this figure isn't comparable with the one from the
// second pass.
Counts run_pass1(char const* path)
{
    FileSource file = open_or_exit(path);
    Counts counts;
    enex_pass1(file, [&](EnexHeadItem item) {
        if (!item) {
            ++counts.errors;
            return;
        }
        ++counts.notes;
        counts.bytes += item->title.size();
    });
    return counts;
}

// Counts the attachment data it is handed, keeping none of it.
struct CountingSink final : ResourceDataSink {
    std::size_t bytes = 0;
    void begin_resource(std::size_t) override { }
    void data(std::string_view piece) override { bytes += piece.size(); }
    void end_resource() override { }
    void drop_note() override { }
};

// Adds up the same kinds of data as run_pass2 without conversion, note content plus resource data,
// but the resource bytes arrive piece by piece through the sink instead of from item->resources.
Counts run_pass2_streamed(char const* path)
{
    FileSource file = open_or_exit(path);
    Counts counts;
    CountingSink sink;
    enex_pass2(file, [&](EnexNoteItem item) {
        if (!item) {
            ++counts.errors;
            return;
        }
        ++counts.notes;
        counts.bytes += item->content.size();
    }, &sink);
    counts.bytes += sink.bytes;
    return counts;
}

// With convert set, bytes holds the Markdown size and enml_bytes the size it came from; resource
// data is then left out of the count. Without it, bytes is content plus resource data.
Counts run_pass2(char const* path, bool convert)
{
    FileSource file = open_or_exit(path);
    Counts counts;
    MediaMap const media;
    enex_pass2(file, [&](EnexNoteItem item) {
        if (!item) {
            ++counts.errors;
            return;
        }
        ++counts.notes;
        if (convert) {
            counts.enml_bytes += item->content.size();
            counts.bytes += enml_to_markdown(item->content, media).size();
        } else {
            counts.bytes += item->content.size();
            for (auto const& resource : item->resources)
                counts.bytes += resource.data.size();
        }
    });
    return counts;
}

// The converter alone: ENML MiB/s over every note of the file, best of
// three rounds.
int run_convert(char const* path)
{
    FileSource file = open_or_exit(path);
    std::vector<std::string> contents;
    std::size_t enml_bytes = 0;
    enex_pass2(file, [&](EnexNoteItem item) {
        if (item) {
            // The size is taken before the move on the next line, which leaves item->content
            // without a dependable value.
            enml_bytes += item->content.size();
            contents.push_back(std::move(item->content));
        }
    });
    MediaMap const media;
    double best = 0;
    std::size_t markdown_bytes = 0;
    std::uint64_t digest = 0;
    for (int round = 0; round < 3; ++round) {
        // Total and digest start afresh each round, so what is printed describes one pass over the
        // notes and not the sum of three.
        markdown_bytes = 0;
        digest = 14695981039346656037u; // FNV-1a over all the Markdown: changes to the converter keep it
        auto const start = std::chrono::steady_clock::now();
        for (auto const& content : contents) {
            std::string const markdown = enml_to_markdown(content, media);
            markdown_bytes += markdown.size();
            // The cast matters for bytes from 0x80 up: where char is signed, 0xC3 would widen to
            // 0xFFFFFFFFFFFFFFC3 and flip the upper bits of the digest. The product wraps modulo
            // 2^64, as unsigned arithmetic allows.
            for (char const c : markdown)
                digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
        }
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first round is taken unconditionally because best starts at 0, which no measured
        // time could go below.
        if (round == 0 || seconds < best)
            best = seconds;
    }
    std::printf("%zu notes, %zu bytes of ENML to %zu of Markdown (digest %016llx) in %.3f s: %.1f MiB/s of ENML",
        contents.size(), enml_bytes, markdown_bytes, static_cast<unsigned long long>(digest), best,
        static_cast<double>(enml_bytes) / (1024.0 * 1024.0) / best);
    return 0;
}

// A crafted note: about 600 KB of lists nested in each other. Unbounded, the
// HTML parse of it took over a minute.
int run_deep_note()
{
    // Each level costs 8 bytes to open and 10 to close, so 614400 / 18 gives 34133 levels. With
    // the outer tags and the word in the middle the note comes to 614417 bytes.
    std::size_t const levels = 600 * 1024 / 18; // "<ul><li>" and "</li></ul>"
    std::string enml = "<en-note>";
    for (std::size_t i = 0; i < levels; ++i)
        enml += "<ul><li>";
    enml += "deep";
    for (std::size_t i = 0; i < levels; ++i)
        enml += "</li></ul>";
    enml += "</en-note>";
    auto const start = std::chrono::steady_clock::now();
    std::string const markdown = enml_to_markdown(enml, {});
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu bytes of nested lists to %zu of Markdown in %.3f s", enml.size(), markdown.size(), seconds);
    return 0;
}

// Runs inside the child process. The "deep" and "convert" stages print their own line; the others
// fill a Counts printed below. An unknown name returns 2, which the parent shows as a failure. No
// line ends in a newline, since the parent places the text inside its own row.
int run_stage(std::string_view stage, char const* path)
{
    if (stage == "deep")
        return run_deep_note();
    if (stage == "convert")
        return run_convert(path);
    Counts counts;
    if (stage == "read")
        counts = plain_read(path);
    else if (stage == "pass1")
        counts = run_pass1(path);
    else if (stage == "pass2")
        counts = run_pass2(path, false);
    else if (stage == "pass2-streamed")
        counts = run_pass2_streamed(path);
    else if (stage == "pass2+convert")
        counts = run_pass2(path, true);
    else
        return 2;
    std::printf("%zu notes, %zu bytes, %zu errors", counts.notes, counts.bytes, counts.errors);
    if (counts.enml_bytes > 0)
        std::printf(", from %zu bytes of ENML", counts.enml_bytes);
    return 0;
}

// What one child process cost and printed. ok starts false, so the empty value returned when no
// pipe can be made reads as a failed run.
struct Measurement {
    double seconds = 0;
    long peak_kib = 0;
    std::string detail;
    bool ok = false;
};

// Runs argv in a child, its standard output captured, and measures it.
Measurement measure(std::array<char const*, 5> argv)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return {};
    // Started before the fork, so the time covers process start and program loading as well as the
    // stage's work.
    auto const start = std::chrono::steady_clock::now();
    pid_t const child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        // Looks the name up in PATH when it has no slash, which is how xmllint is found. The array
        // must end in a null pointer.
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        // Reached only if the exec fails. Unlike exit, _exit doesn't flush the stdio buffers
        // copied from the parent, whose pending output would otherwise appear twice.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read loop below would never see the end of
    // the output.
    close(pipe_ends[1]);
    Measurement measurement;
    char buffer[512];
    ssize_t count;
    // The pipe is drained before the wait: a child blocked on a full pipe would never exit.
    while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        measurement.detail.append(buffer, static_cast<std::size_t>(count));
    close(pipe_ends[0]);
    int status = 0;
    rusage usage {};
    // Gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children so far. Linux reports ru_maxrss in KiB.
    wait4(child, &status, 0, &usage);
    measurement.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measurement.peak_kib = usage.ru_maxrss;
    measurement.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measurement;
}

} // namespace

int main(int argc, char** argv)
{
    // The form in which the program calls itself through measure. It's tested first, since
    // "--stage" would otherwise be taken for the file's path.
    if (argc == 4 && std::string_view(argv[1]) == "--stage")
        return run_stage(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.enex> [repeats]\n", argv[0]);
        return 2;
    }
    char const* path = argv[1];
    // Text that isn't a number becomes 0 in atoi and is raised to 1. The repeat count must be
    // given for --before to be recognised, as that is looked for only in the third position.
    int const repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    char const* before = argc > 4 && std::string_view(argv[3]) == "--before" ? argv[4] : nullptr;
    double const megabytes = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    // The running binary's own path, independent of how it was called or of the working directory.
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();

    std::printf("%s: %.1f MiB, best of %d\n", path, megabytes, repeats);
    std::printf("%-24s %10s %10s %14s  %s\n", "stage", "seconds", "MiB/s", "peak RSS MiB", "detail");
    // The rate always relates to the whole file's size, whatever the stage counted: 100 MiB in 0.5
    // s shows as 200.0.
    auto const print = [&](std::string const& label, Measurement const& best) {
        std::printf("%-24s %10.3f %10.1f %14.1f  %s%s\n", label.c_str(), best.seconds, megabytes / best.seconds,
            static_cast<double>(best.peak_kib) / 1024.0, best.detail.c_str(), best.ok ? "" : " (FAILED)");
    };
    for (char const* stage : { "read", "xmllint --stream", "pass1", "pass2", "pass2-streamed", "pass2+convert" }) {
        bool const compared = before && (std::string_view(stage) == "pass1" || std::string_view(stage) == "pass2");
        Measurement best;
        Measurement best_before;
        for (int i = 0; i < repeats; ++i) {
            if (compared) {
                // The older build must accept the same --stage arguments. Running it within each
                // repeat lets a slow spell of the machine touch both builds.
                Measurement const run = measure({ before, "--stage", stage, path, nullptr });
                if (i == 0 || run.seconds < best_before.seconds)
                    best_before = run;
            }
            Measurement const run = std::string_view(stage) == "xmllint --stream"
                ? measure({ "xmllint", "--stream", "--noout", path, nullptr })
                : measure({ self.c_str(), "--stage", stage, path, nullptr });
            // The whole measurement is replaced, so the peak and detail shown belong to the
            // fastest run and aren't the extremes over all runs.
            if (i == 0 || run.seconds < best.seconds)
                best = run;
        }
        if (compared)
            print(std::string(stage) + " (before)", best_before);
        print(stage, best);
    }
    // Run once whatever the repeat count, because the stage does its own three rounds.
    Measurement const convert = measure({ self.c_str(), "--stage", "convert", path, nullptr });
    std::printf("%-24s %s%s\n", "converter alone", convert.detail.c_str(), convert.ok ? "" : " (FAILED)");
    // The path is passed only to complete the four-argument form; this stage builds its note in
    // memory.
    Measurement const deep = measure({ self.c_str(), "--stage", "deep", path, nullptr });
    std::printf("%-24s %s, peak RSS %.1f MiB%s\n", "deep note", deep.detail.c_str(),
        static_cast<double>(deep.peak_kib) / 1024.0, deep.ok ? "" : " (FAILED)");
    return 0;
}
