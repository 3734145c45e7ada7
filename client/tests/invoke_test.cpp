// The real dispatcher through velmora-invoke, as a separate process with its
// own data folder and file log.

#include "client_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

// What is left of a finished process: its exit status and everything it wrote to the two output
// streams.
struct Invoked {
    int exit_code;
    std::string out;
    std::string err;
};

// args starting with "-c" run through /bin/sh instead, for redirections.
Invoked invoke(std::filesystem::path const& home, std::vector<std::string> args)
{
    // The program is chosen before the next line moves args away; the other way round, args[0]
    // could no longer be read.
    auto const binary = !args.empty() && args[0] == "-c" ? std::string("/bin/sh") : test::invoke_binary();
    auto result = test::run_command(binary, test::client_environment(home, std::move(args)), std::chrono::seconds(20));
    return { result.exit_code, result.out, result.err };
}

// Runs one process per case, all with the same home, so their log lines gather in one file that is
// checked at the end.
TEST(Invoke, PrintsWhatThePageReceives)
{
    test::TempDir home;
    home.write_file("five", "12345");
    auto const data = home / "data" / "velmora";
    auto const missing = (home / "nope").string();
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int exit_code;
    };
    // A success prints its JSON and exits with 0, a failure prints a JSON string and exits with 1.
    // Leaving out the arguments means "{}", so the bare stat_file_size reaches the command and
    // fails on its missing path. Command names are matched with their case.
    std::vector<Case> const cases = {
        { { "stat_file_size", R"({"path":")" + (home / "five").string() + R"("})" }, "5\n", 0 },
        { { "stat_file_size", R"({"path":")" + missing + R"("})" }, "\"stat " + missing + ": No such file or directory (os error 2)\"\n", 1 },
        { { "stat_file_size" }, "\"command stat_file_size: missing required argument `path`\"\n", 1 },
        { { "Stat_File_Size", "{}" }, "\"unknown command: Stat_File_Size\"\n", 1 },
        { { "pdf_export_available", "[1]" }, "true\n", 0 },
        { { "log_file_path" }, "\"" + (data / "velmora.log").string() + "\"\n", 0 },
        { { "log_frontend", R"({"entry":["warning","x","y"]})" }, "null\n", 0 },
        { { "--no-browser", "pdf_from_html", R"({"html":"<p>","dest":")" + (home / "out.pdf").string() + R"("})" },
            "\"Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.\"\n", 1 },
    };
    for (auto const& c : cases) {
        auto const result = invoke(home.path(), c.args);
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << "\n" << result.err;
    }
    auto const lines = test::lines_of(test::read_file(data / "velmora.log"));
    // Exactly one line may come from the log_frontend case; its "warning" is written as WARN and
    // its target "x" moves into the message.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& line) { return line.ends_with("  [WARN ] velmora_lib::frontend - [x] y"); }), 1);
    for (auto const& line : lines)
        EXPECT_TRUE(std::regex_match(line, test::log_line_pattern())) << line;
}

TEST(Invoke, OpenLogDirectoryThroughTheLauncherSeam)
{
    test::TempDir home;
    auto const data = home / "data" / "velmora";
    auto const record = home / "launched.txt";

    // The recording launcher takes the place of the desktop's, so no file manager opens, and the
    // folder it was given can be read from the record file after the process has ended.
    auto const opened = invoke(home.path(), { "--launcher-record", record.string(), "open_log_directory" });
    EXPECT_EQ(opened.out, "null\n");
    EXPECT_EQ(opened.exit_code, 0);
    EXPECT_EQ(test::read_file(record), data.string() + "\n");

    // The launcher's own text is kept and prefixed with the step that failed.
    auto const failed = invoke(home.path(), { "--launcher-fail", "no handler for folders", "open_log_directory" });
    EXPECT_EQ(failed.out, "\"could not launch file manager: no handler for folders\"\n");
    EXPECT_EQ(failed.exit_code, 1);
}

TEST(Invoke, WithoutAFileLogCommandsStillAnswer)
{
    test::TempDir home;
    // The data folder cannot be created: a file stands where its parent should be.
    home.write_file("data", "not a folder");
    auto const log_path = home / "data" / "velmora" / "velmora.log";

    // With no file to write to, the entry is dropped, yet the page still gets null and status 0.
    auto const logged = invoke(home.path(), { "log_frontend", R"({"entry":{"level":"error","target":"x","message":"y"}})" });
    EXPECT_EQ(logged.out, "null\n");
    EXPECT_EQ(logged.exit_code, 0);
    // This is the whole of standard error: the failed install reports itself once, and the dropped
    // entry adds nothing.
    EXPECT_EQ(logged.err, "velmora: could not open system log at \"" + log_path.string() + "\": Not a directory (os error 20)\n");

    // The path is worked out from the data folder alone, so it is answered even though the log
    // could not be opened.
    auto const path = invoke(home.path(), { "log_file_path" });
    EXPECT_EQ(path.out, "\"" + log_path.string() + "\"\n");
    EXPECT_FALSE(std::filesystem::exists(log_path));
}

// Payloads beyond what the system takes as one argument (128 KiB) come
// from a file or from standard input.
TEST(Invoke, TakesLargeArgumentsFromAFileOrStandardInput)
{
    test::TempDir home;
    // The length is a multiple of four, so the text is complete Base64 without padding.
    std::string const data(300 * 1024, 'A'); // Base64 of 225 KiB of 0x00 bytes
    for (std::string const source : { "file", "stdin" }) {
        // A folder for each source keeps the second run from passing on files the first one left.
        auto const dest = home / source / "note.md";
        nlohmann::json const call = { { "note", { { "title", "t" }, { "body", "b" }, { "attachments", { { { "filename", "big.bin" }, { "mime_type", "x/y" }, { "data_base64", data } } } } } },
            { "dest", dest.string() } };
        auto const args_file = home.write_file(source + ".json", call.dump());
        // For standard input, sh -c hands the arguments after its script over as $0 and $1, here
        // the program and the file. Quoted like this, paths with spaces stay whole. exec replaces
        // the shell, so the status seen is the program's own.
        auto const result = source == "file"
            ? invoke(home.path(), { "--args-file", args_file.string(), "export_note_markdown" })
            : invoke(home.path(), { "-c", "exec \"$0\" --args-file - export_note_markdown < \"$1\"", test::invoke_binary(), args_file.string() });
        EXPECT_EQ(result.out, R"({"destination":")" + dest.string() + R"(","kind":"markdown"})" "\n") << source << result.err;
        // Four characters carry three bytes: 307,200 / 4 * 3 = 230,400, which is 225 * 1024. A
        // payload cut short on the way would give a smaller file.
        EXPECT_EQ(std::filesystem::file_size(home / source / "media" / "big.bin"), 225u * 1024) << source;
    }
    // An arguments file that cannot be opened ends the program with 2, the status for usage
    // errors, before the log is installed or a command is looked up.
    auto const missing = invoke(home.path(), { "--args-file", (home / "none.json").string(), "export_note_markdown" });
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "velmora-invoke: cannot read " + (home / "none.json").string() + "\n");
}

} // namespace
} // namespace velmora
