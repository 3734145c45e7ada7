// The browser road through velmora-invoke, whose print view is headless, so
// every call falls back: Debian's Chromium for real, and small scripts that
// play a browser that fails, lies, hangs or records its arguments.

#include "client_test_support.hpp"
#include "support/printable.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

// Compared for equality twice, as the whole JSON answer and behind the "html_to_pdf fallback
// failed: " prefix in the log, so any change of wording has to be made here too.
constexpr char no_browser_text[] = "Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.";

// Each test gets its own temporary home holding the client's data, its TMPDIR, the fake browser
// scripts and usually the exported PDFs. The tests call print, then look at what the run left
// behind: the answer, the destination folder, the temp folder through temp_items and the log
// through pdf_log. Since the home lasts for the whole test, files and log lines add up over
// several print calls.
class PdfFallbackTest : public ::testing::Test {
protected:
    // The folder must exist before the first check, because temp_items iterates it and
    // directory_iterator throws on a missing path.
    void SetUp() override { std::filesystem::create_directories(m_home / "tmp"); }

    // An empty stdout gives a null answer. Successes arrive as an object, failures as a bare JSON
    // string.
    struct Invoked {
        int exit_code;
        nlohmann::json answer;
        std::string err;
    };
    // pdf_from_html through the harness, the arguments in a file.
    Invoked print(std::string const& html, std::string const& dest, std::vector<std::string> options, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        auto const arguments = m_home.write_file("args.json", nlohmann::json({ { "html", html }, { "dest", dest } }).dump());
        // The caller's options come first and the command name last, with the argument file
        // between them.
        options.insert(options.end(), { "--args-file", arguments.string(), "pdf_from_html" });
        auto environment = test::client_environment(m_home.path(), std::move(options));
        // Temporary files of the client and its browser land here, where temp_items can see
        // leftovers without noise from other processes.
        environment.env.emplace_back("TMPDIR", (m_home / "tmp").string());
        auto const result = test::run_command(test::invoke_binary(), environment, limit);
        // The false turns off parse exceptions, so malformed output yields a discarded value and
        // fails in the test's own checks.
        auto answer = result.out.empty() ? nlohmann::json() : nlohmann::json::parse(result.out, nullptr, false);
        return { result.exit_code, std::move(answer), result.err };
    }
    // Writing the same name again replaces the script, which lets a loop over cases reuse one
    // path. The execute bit matters: without it the launch itself would fail and the body would
    // never run.
    std::filesystem::path script(std::string const& name, std::string const& body)
    {
        auto const path = m_home.write_file("bin/" + name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // The order of the names is whatever the directory yields, so compare the result only with an
    // empty list or sort it first.
    std::vector<std::string> temp_items() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_home / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Keeps the lines logged under the PDF target and cuts off everything up to the message. A
    // message containing line breaks keeps just its first line, as the following ones lack the
    // marker.
    std::vector<std::string> pdf_log() const
    {
        std::vector<std::string> lines;
        for (auto const& line : test::lines_of(test::read_file(m_home / "data" / "velmora" / "velmora.log"))) {
            auto const at = line.find("velmora_lib::pdf - ");
            // 19 is the length of "velmora_lib::pdf - ", so "... velmora_lib::pdf - html_to_pdf
            // done" becomes "html_to_pdf done". Change both together.
            if (at != std::string::npos)
                lines.push_back(line.substr(at + 19));
        }
        return lines;
    }

    test::TempDir m_home;
};

TEST_F(PdfFallbackTest, ChromiumPrintsThePageAndNothingOfScriptsOrLocalFiles)
{
    // The leak page is built around this path, and the marker text must not turn up in the printed
    // PDF.
    auto const secret = m_home.write_file("secret.txt", "SECRET-42");
    struct Case {
        std::string name;
        std::string html;
        std::vector<std::string> shown;
    };
    // The leak case still expects its static text. Otherwise a blank PDF would pass the two checks
    // for absent text.
    Case const cases[] = {
        { "document", test::printable_document({ { "Intake summary", "<p>Allergies: none known.</p>" }, { "Follow-up visit", "<p>Healing.</p>" } }),
            { "Intake summary", "Follow-up visit" } },
        { "leak", test::leak_page(secret, true), { "static" } },
    };
    for (auto const& c : cases) {
        auto const dest = (m_home / "out" / (c.name + " copy.pdf")).string();
        // No --browser option here, so the client finds the installed browser itself. A real
        // browser starts slowly, hence 90 seconds instead of the default 20.
        auto const result = print(c.html, dest, {}, std::chrono::seconds(90));
        ASSERT_EQ(result.exit_code, 0) << c.name << result.answer << result.err;
        EXPECT_EQ(result.answer.dump(), nlohmann::json({ { "destination", dest }, { "kind", "pdf" } }).dump()) << c.name;
        EXPECT_EQ(nlohmann::ordered_json::parse(result.answer.dump()).begin().key(), "destination");
        auto const text = test::pdf_text(dest);
        for (auto const& shown : c.shown)
            EXPECT_NE(text.find(shown), std::string::npos) << c.name << text;
        EXPECT_EQ(text.find("JS RAN"), std::string::npos) << c.name << text;
        EXPECT_EQ(text.find("SECRET-42"), std::string::npos) << c.name << text;
        EXPECT_EQ(temp_items(), std::vector<std::string> {}) << c.name;
        // Only the PDF is left in its folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home / "out"), {}), &c == &cases[0] ? 1 : 2) << c.name;
    }
    auto const lines = pdf_log();
    // One line per case, since both runs append to the same log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "native PDF render failed (window build: no web view in this process); falling back to headless browser"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "html_to_pdf done via fallback browser"), 2);
}

TEST_F(PdfFallbackTest, ABrowserThatFailsOrLiesLeavesDestAsItWas)
{
    // Shell code that walks the arguments and strips the "--print-to-pdf=" prefix, leaving the
    // output path in $out. It ends with a newline so that a body can be appended directly.
    auto const print_target = R"(for a in "$@"; do case "$a" in --print-to-pdf=*) out="${a#--print-to-pdf=}";; esac; done
)";
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> old_dest;
        std::string expected;
    };
    // An exit status shows as Some(1), while death by signal has no status and shows as None.
    // Stderr is quoted with its final newline and stdout is left out. The rows with an old
    // destination make sure that a PDF from an earlier export is not mistaken for the browser's
    // output.
    Case const cases[] = {
        { "exit 1", "printf 'e1\\ne2\\n' >&2\necho 'out' \nexit 1\n", std::nullopt, "browser exited with code Some(1); stderr: e1\ne2\n" },
        { "killed", "kill -9 $$\n", std::nullopt, "browser exited with code None; stderr: " },
        { "writes nothing", "exit 0\n", "%PDF-old", "browser ran but did not produce a PDF" },
        { "writes hello", std::string(print_target) + "printf hello > \"$out\"\n", "%PDF-old", "browser ran but did not produce a PDF" },
        { "writes nothing, no old dest", "exit 0\n", std::nullopt, "browser ran but did not produce a PDF" },
    };
    for (auto const& c : cases) {
        auto const browser = script("browser", c.body);
        auto const dest = m_home / "out" / "note.pdf";
        // Clears the previous case's destination, so a case without an old file starts without
        // one.
        std::filesystem::remove_all(m_home / "out");
        if (c.old_dest)
            m_home.write_file("out/note.pdf", *c.old_dest);
        auto const result = print("<p>x</p>", dest.string(), { "--browser", browser.string() });
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.answer, nlohmann::json(c.expected)) << c.name;
        if (c.old_dest)
            EXPECT_EQ(test::read_file(dest), *c.old_dest) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(dest)) << c.name;
        // dest's folder was made before the browser ran, and holds nothing else.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home / "out"), {}), c.old_dest ? 1 : 0) << c.name;
        EXPECT_EQ(temp_items(), std::vector<std::string> {}) << c.name;
    }
    auto const lines = pdf_log();
    // The last case has a one-line message, so the final entry holds it complete.
    EXPECT_EQ(lines.back(), "html_to_pdf fallback failed: browser ran but did not produce a PDF");
}

TEST_F(PdfFallbackTest, TheFirstExistingCandidateIsTheOnlyOneTried)
{
    auto const record = m_home / "args.txt";
    // Appends each argument on a line of its own, so a path with blanks stays on one line and a
    // split one would show as two. It then writes a small PDF where it was told to; printf turns
    // %% into a single %.
    auto const recorder = script("recorder", "for a in \"$@\"; do echo \"$a\" >> '" + record.string() + R"('; done
for a in "$@"; do case "$a" in --print-to-pdf=*) out="${a#--print-to-pdf=}";; esac; done
printf '%%PDF-1.4 recorded' > "$out"
)");
    std::filesystem::create_directories(m_home / "a folder");

    // A folder exists, so it is chosen; starting it fails, and the recorder after it is not tried.
    auto const dest = (m_home / "out" / "note.pdf").string();
    // The missing path is skipped and the folder is picked. Executing a directory fails with
    // EACCES, number 13, and the absent record file proves that the recorder never started.
    auto const folder = print("<p>x</p>", dest, { "--browser", (m_home / "missing").string(), "--browser", (m_home / "a folder").string(), "--browser", recorder.string() });
    EXPECT_EQ(folder.answer, nlohmann::json("could not launch \"" + (m_home / "a folder").string() + "\": Permission denied (os error 13)"));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(temp_items(), std::vector<std::string> {});

    // No candidate: nothing is created, not even dest's folder.
    auto const none = print("<p>x</p>", (m_home / "never" / "note.pdf").string(), { "--browser", (m_home / "missing").string() });
    EXPECT_EQ(none.answer, nlohmann::json(no_browser_text));
    EXPECT_FALSE(std::filesystem::exists(m_home / "never"));
    EXPECT_EQ(temp_items(), std::vector<std::string> {});
    EXPECT_EQ(pdf_log().back(), std::string("html_to_pdf fallback failed: ") + no_browser_text);

    // A destination with blanks arrives as one argument, the page address last.
    auto const spaced = (m_home / "my exports" / "note one.pdf").string();
    auto const recorded = print("<p>x</p>", spaced, { "--browser", recorder.string() });
    ASSERT_EQ(recorded.exit_code, 0) << recorded.answer;
    EXPECT_EQ(recorded.answer.dump(), nlohmann::json({ { "destination", spaced }, { "kind", "pdf" } }).dump());
    EXPECT_EQ(test::read_file(spaced), "%PDF-1.4 recorded");
    // The two earlier calls did not reach the recorder, so the file holds the arguments of exactly
    // one run.
    auto const args = test::lines_of(test::read_file(record));
    bool const root = ::geteuid() == 0;
    // Running as root adds --no-sandbox just before the page address. Index 8 is therefore the
    // address for other users, which is why the address is checked through back().
    ASSERT_EQ(args.size(), root ? 10u : 9u) << testing::PrintToString(args);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
        (std::vector<std::string> { "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions" }));
    EXPECT_TRUE(std::regex_match(args[5], std::regex("--user-data-dir=" + (m_home / "tmp").string() + "/\\.tmp[A-Za-z0-9]{6}"))) << args[5];
    // The browser writes to a hidden work file beside the destination, such as ".note
    // one.pdf.Ab12Cd.pdf". The recorder's bytes were found under the final name above, so the
    // client moved them there.
    EXPECT_TRUE(std::regex_match(args[6], std::regex("--print-to-pdf=" + (m_home / "my exports").string() + "/\\.note one\\.pdf\\.[A-Za-z0-9]{6}\\.pdf"))) << args[6];
    EXPECT_EQ(args[7], "--no-pdf-header-footer");
    if (root)
        EXPECT_EQ(args[8], "--no-sandbox");
    EXPECT_TRUE(std::regex_match(args.back(), std::regex("file://" + (m_home / "tmp").string() + "/\\.tmp[A-Za-z0-9]{6}\\.html"))) << args.back();
    EXPECT_EQ(temp_items(), std::vector<std::string> {});
    // The result got the mode a new file gets.
    struct stat status {};
    ASSERT_EQ(::stat(spaced.c_str(), &status), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0666 & ~022 = 0644.
    auto const mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

TEST_F(PdfFallbackTest, AHangingBrowserIsStoppedWithItsWholeGroup)
{
    auto const pids = m_home / "pids.txt";
    // Records two processes: the background sleep ($!) and the shell itself ($$). Killing the
    // shell alone would leave the sleep running, which the loop below would notice.
    auto const browser = script("hang", "sleep 60 &\necho $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() + "'\nsleep 60\n");
    auto const started = std::chrono::steady_clock::now();
    auto const result = print("<p>x</p>", (m_home / "note.pdf").string(), { "--browser", browser.string(), "--pdf-timeouts", "1000,700" });
    // Far below the 60 seconds of the sleeps, so passing requires that the browser was stopped
    // rather than awaited.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The quoted limit is the second number of --pdf-timeouts.
    EXPECT_EQ(result.answer, nlohmann::json("browser timed out after 700 ms"));
    // Gone, or a zombie waiting for whoever adopted it.
    auto const running = [](std::string const& pid) {
        // The state letter follows the command name in parentheses, as in "4711 (sleep) S 1".
        // Searching from the right copes with a name that itself contains ") ".
        auto const stat = test::read_file("/proc/" + pid + "/stat");
        auto const state = stat.rfind(") ");
        return state != std::string::npos && stat[state + 2] != 'Z';
    };
    // SIGKILL takes effect when the process is next scheduled: allow a moment.
    for (auto const& pid : test::lines_of(test::read_file(pids))) {
        // Polls every 20 ms for up to five seconds per process, so the usual case ends quickly and
        // a survivor still fails the check.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(running(pid)) << "process " << pid << " is still there";
    }
    EXPECT_EQ(temp_items(), std::vector<std::string> {});
    EXPECT_FALSE(std::filesystem::exists(m_home / "note.pdf"));
}

} // namespace
} // namespace velmora
