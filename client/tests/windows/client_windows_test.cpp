// The client's Windows layer, run under Wine: the browser road with a
// stand-in browser at a Chrome path, and the desktop launcher's two ways
// out (Explorer for a folder, the shell's "open" for a file).
#include "pdf/fallback_browser.hpp"
#include "pdf/html_to_pdf.hpp"
#include "pdf/windows/win_text.hpp"
#include "platform/launcher.hpp"
#include "velmora/test_support/wine_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pdf::windows::utf8;
using pdf::windows::wide;
using namespace test::wine;

std::vector<std::string> read_lines(fs::path const& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The work items the browser road leaves in the temporary folder, if any.
std::vector<fs::path> work_items()
{
    std::vector<fs::path> items;
    for (auto const& entry : fs::directory_iterator(fs::temp_directory_path())) {
        // Anything in the shared temporary folder with this prefix counts, whoever made it, so the
        // list means something only when compared with one taken earlier.
        if (entry.path().filename().native().starts_with(L".tmp"))
            items.push_back(entry.path());
    }
    return items;
}

// An id that can no longer be opened counts as ended. One that still opens gets up to five seconds
// to finish, since a process being torn down may stay visible for a moment.
bool process_ended(DWORD pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return true;
    bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

TEST(BrowserRoad, StandInBrowserAtAChromePath)
{
    TempDir temp;
    fs::path chrome = temp.path() / L"Program Files" / L"Google" / L"Chrome" / L"Application" / L"chrome.exe";
    fs::create_directories(chrome.parent_path());
    fs::copy_file(build_folder() / L"velmora_stand_in_browser.exe", chrome);
    fs::path record = temp.path() / L"arguments.txt";
    ScopedEnv record_env(L"VELMORA_STAND_IN_RECORD", record.native());

    struct Case {
        std::wstring mode;
        std::optional<std::string> error; // nothing: success
        std::chrono::milliseconds limit;
    };
    // A bound the first three never meet, even on a busy machine; the last
    // one's leaves its stand-in time to start its own child.
    for (auto const& [mode, error, limit] : { Case { L"pdf", std::nullopt, 60s }, Case { L"nothing", "browser ran but did not produce a PDF", 60s },
             Case { L"fail", "browser exited with code Some(3); stderr: boom\n", 60s }, Case { L"hang", "browser timed out after 10 s", 10s } }) {
        SCOPED_TRACE(utf8(mode));
        ScopedEnv mode_env(L"VELMORA_STAND_IN_BROWSER", mode);
        fs::remove(record);
        fs::remove(record.native() + L".child");
        auto before = work_items();
        // A space and a letter outside ASCII in the path check both the quoting and the text
        // conversion on the way to the browser.
        fs::path dest = temp.path() / L"out put" / L"Note \u00e9.pdf";
        fs::create_directories(dest.parent_path());
        std::ofstream(dest, std::ios::binary) << "old export";

        pdf::FallbackOptions options { { utf8((temp.path() / L"missing\\msedge.exe").native()), utf8(chrome.native()) }, "none", limit };
        auto made = pdf::fallback_headless_browser("<html><body>Hi</body></html>", utf8(dest.native()), options);

        if (error) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().display(), *error);
            // A failed run leaves the earlier export as it was.
            EXPECT_EQ(read_file(dest), "old export");
        } else {
            ASSERT_TRUE(made) << made.error().display();
            EXPECT_TRUE(read_file(dest).starts_with("%PDF-"));
        }
        // The page file and the profile folder are gone; nothing is left beside dest.
        EXPECT_EQ(work_items(), before);
        // One entry means dest alone: a half-made print file left in the folder would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);

        auto args = read_lines(record);
        // The copy that the hang case starts goes to sleep before it reaches the recording step,
        // so its argument does not add a tenth line.
        ASSERT_EQ(args.size(), 9u);
        EXPECT_EQ(args[0], "--headless=new");
        EXPECT_TRUE(args[5].starts_with("--user-data-dir=" + utf8(fs::temp_directory_path().native()))) << args[5];
        // Printed beside the destination, renamed over it only once it is a PDF.
        EXPECT_TRUE(args[6].starts_with("--print-to-pdf=" + utf8(dest.parent_path().native()) + "\\.Note \xC3\xA9.pdf.")) << args[6];
        EXPECT_EQ(args[7], "--no-pdf-header-footer");
        EXPECT_TRUE(args[8].starts_with("file:///") && args[8].ends_with(".html") && args[8].find('\\') == std::string::npos) << args[8];
        if (mode == L"hang") {
            // The browser's own child went with it: the job ended the whole tree.
            ASSERT_TRUE(wait_until([&] { return fs::exists(record.native() + L".child"); }));
            DWORD child = static_cast<DWORD>(std::stoul(read_file(record.native() + L".child")));
            EXPECT_TRUE(process_ended(child));
        }
    }
}

TEST(BrowserRoad, NoCandidateGivesTheNoBrowserText)
{
    TempDir temp;
    auto const& windows = pdf::windows_browsers();
    // The list names one path in an empty folder instead of the usual places, so a browser
    // installed on the machine cannot be picked. The one-second limit plays no part, as nothing is
    // started.
    pdf::FallbackOptions options { { utf8((temp.path() / L"msedge.exe").native()) }, windows.none_found, 1s };
    auto made = pdf::fallback_headless_browser("<p>x</p>", utf8((temp.path() / L"x.pdf").native()), options);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(), "Native Windows PDF rendering failed and no Edge/Chrome was found as a fallback. Try the HTML export.");
    EXPECT_FALSE(fs::exists(temp.path() / L"x.pdf"));
}

// The print view's window as the export flow sees it: built (or refused),
// its capture answering with bytes of its own.
class FakePdfShell final : public pdf::PdfShell {
public:
    explicit FakePdfShell(bool build)
        : m_build(build)
    {
    }
    Result<void, std::string> post_build(std::string const& label, std::string const& url, pdf::WindowSize, pdf::OneShotSender<pdf::BuildOutcome> reply) override
    {
        labels.push_back(label);
        urls.push_back(url);
        // Taken before the reply goes out, because the page file exists only while the export runs
        // and the test could not look at it afterwards.
        page_files_at_build = page_files();
        // Both outcomes go through the reply, which is sent before this method returns. A default
        // BuildOutcome stands for a window that was built; one holding text is a refusal, which
        // sends the export down the browser road.
        if (m_build)
            (void)std::move(reply).send(pdf::BuildOutcome {});
        else
            (void)std::move(reply).send(pdf::BuildOutcome { std::string("no web view in this process") });
        return {};
    }
    bool find(std::string const&) override { return m_build; }
    Result<void, std::string> start_render(std::string const&, std::shared_ptr<pdf::PdfResultSlot> slot) override
    {
        slot->deliver(pdf::PdfOutcome::pdf("%PDF-1.7 native print"));
        return {};
    }
    void post_close(std::string const& label) override { closed.push_back(label); }

    static std::vector<fs::path> page_files()
    {
        std::vector<fs::path> found;
        for (auto const& entry : fs::directory_iterator(fs::temp_directory_path())) {
            auto name = entry.path().filename().native();
            if (name.starts_with(L"velmora-pdf-") && name.ends_with(L".html"))
                found.push_back(entry.path());
        }
        return found;
    }

    std::vector<std::string> labels;
    std::vector<std::string> urls;
    std::vector<std::string> closed;
    std::vector<fs::path> page_files_at_build;

private:
    bool m_build;
};

TEST(PdfFromHtml, NativeRoadThenBrowserRoadOnWindows)
{
    TempDir temp;
    fs::path chrome = temp.path() / L"Program Files" / L"Google" / L"Chrome" / L"Application" / L"chrome.exe";
    fs::create_directories(chrome.parent_path());
    fs::copy_file(build_folder() / L"velmora_stand_in_browser.exe", chrome);
    ScopedEnv mode_env(L"VELMORA_STAND_IN_BROWSER", L"pdf");
    pdf::PdfOptions options;
    options.browsers = { utf8(chrome.native()) };
    options.layout_pause = 10ms;
    options.render_limit = 5s;
    options.browser_limit = 20s;

    struct Case {
        bool build;
        std::string pdf_start;
    };
    for (auto const& [build, pdf_start] : { Case { true, "%PDF-1.7 native print" }, Case { false, "%PDF-1.4\n% stand-in" } }) {
        SCOPED_TRACE(build ? "native" : "browser");
        FakePdfShell shell(build);
        // The exports folder does not exist on the first pass, so the export has to create it.
        fs::path dest = temp.path() / L"exports" / L"Visit notes.pdf";
        auto made = pdf::html_to_pdf(shell, "<p>notes</p>", utf8(dest.native()), options, pdf::browser_fallback(options));
        ASSERT_TRUE(made) << made.error().display();
        EXPECT_TRUE(read_file(dest).starts_with(pdf_start)) << read_file(dest);

        // One hidden window, labelled "velmora-pdf-" and 32 hexadecimal digits, closed again.
        ASSERT_EQ(shell.labels.size(), 1u);
        auto const& label = shell.labels[0];
        EXPECT_EQ(label.size(), 12u + 32u);
        EXPECT_TRUE(label.starts_with("velmora-pdf-")) << label;
        EXPECT_EQ(label.find_first_not_of("0123456789abcdef", 12), std::string::npos) << label;
        if (build) {
            EXPECT_EQ(shell.closed, std::vector<std::string> { label });
        }
        // Its page: a "velmora-pdf-XXXXXX.html" work file as a file:/// address, gone afterwards.
        ASSERT_EQ(shell.page_files_at_build.size(), 1u);
        // The six X characters stand for a part that varies, so just the length is compared: 12
        // for the prefix, 6 for that part and 5 for .html, 23 in all.
        EXPECT_EQ(shell.page_files_at_build[0].filename().native().size(), std::wstring(L"velmora-pdf-XXXXXX.html").size());
        EXPECT_TRUE(shell.urls[0].starts_with("file:///") && shell.urls[0].find('\\') == std::string::npos) << shell.urls[0];
        EXPECT_TRUE(FakePdfShell::page_files().empty());
        fs::remove(dest);
    }
}

// Our children named `name`, by process id.
TEST(DesktopLauncher, AFolderGoesToExplorer)
{
    TempDir temp;
    fs::path folder = temp.path() / L"Velmora logs";
    fs::create_directories(folder);
    platform::DesktopLauncher launcher;
    auto opened = launcher.open(utf8(folder.native()));
    ASSERT_TRUE(opened) << opened.error();
    expect_windows_explorer_then_end_it();
}

TEST(DesktopLauncher, AFileGoesToTheProgramRegisteredForItsType)
{
    TempDir temp;
    fs::path record = temp.path() / L"opened.txt";
    ScopedEnv record_env(L"VELMORA_STAND_IN_RECORD", record.native());
    ScopedEnv mode_env(L"VELMORA_STAND_IN_BROWSER", L"nothing");
    // A file type of the test's own, opened by the stand-in (this prefix is the test run's).
    fs::path handler = temp.path() / L"handler.exe";
    fs::copy_file(build_folder() / L"velmora_stand_in_browser.exe", handler);
    // Both parts are quoted because the attachment's name has spaces. With a bare %1 the path
    // could reach the handler as several arguments, and the record would hold several lines.
    std::wstring command = L"\"" + handler.native() + L"\" \"%1\"";
    // The size is in bytes and counts the terminator: 16 characters and one null make 17 wide
    // characters, 34 bytes. A null value name sets the key's default value, where the shell looks
    // for the type's name.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, L".velmoratest", nullptr, REG_SZ, L"VelmoraTest.File", 34), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, L"VelmoraTest.File\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);

    fs::path attachment = temp.path() / L"scan of Ana \u00d6.velmoratest";
    std::ofstream(attachment, std::ios::binary) << "bytes";
    platform::DesktopLauncher launcher;
    auto opened = launcher.open(utf8(attachment.native()));
    ASSERT_TRUE(opened) << opened.error();
    // The handler is a separate process and may still be starting when open returns, so its record
    // is polled.
    ASSERT_TRUE(wait_until([&] { return !read_lines(record).empty(); }));
    EXPECT_EQ(read_lines(record), std::vector<std::string> { utf8(attachment.native()) });

    // The extension is still registered here, so the failure comes from the absent file; 2 is the
    // Windows code for a file not found.
    auto missing = launcher.open(utf8((temp.path() / L"gone.velmoratest").native()));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"VelmoraTest.File");
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L".velmoratest");
}

} // namespace
} // namespace velmora
