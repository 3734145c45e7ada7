// The PDF command's pure pieces, shared by every platform: page addresses,
// the window label, the browser lists and texts, the Windows quoting, COM
// error texts, output names and Explorer's path and argument, and the
// one-shot slot, holder and completion rules the captures deliver through.

#include "client_test_support.hpp"

#include "pdf/fallback_browser.hpp"
#include "pdf/file_urls.hpp"
#include "pdf/output_file_holder.hpp"
#include "pdf/result_slot.hpp"
#include "pdf/window_label.hpp"
#include "pdf/windows/com_error_text.hpp"
#include "pdf/windows/command_line.hpp"
#include "pdf/windows/explorer.hpp"
#include "pdf/windows/output_file_name.hpp"
#include "pdf/windows/print_completion.hpp"
#include "text/quoted.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

namespace velmora {
namespace {

using namespace pdf;

// Three ways of turning a path into a page address are held apart: the Linux one and the native
// Windows one percent-encode and report an error for a path that isn't absolute, while the Windows
// fallback returns its text without encoding it.
TEST(PdfFileUrls, EachRoadHasItsOwnRule)
{
    // Linux: every byte that could end the path or change its meaning is encoded, and GLib reads the path back.
    std::string const path = "/tmp/My Notes/a#b?c%d é.html";
    // The space becomes %20, # becomes %23, ? becomes %3F and the literal % becomes %25. The é is
    // encoded per UTF-8 byte, as %C3%A9. Slashes stay, since they separate the path's parts.
    auto const url = posix_file_url(path);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, "file:///tmp/My%20Notes/a%23b%3Fc%25d%20%C3%A9.html");
    // The string GLib returns belongs to the caller, hence the g_free below. The null check has to
    // come first, because building a std::string from a null pointer is undefined.
    gchar* back = g_filename_from_uri(url->c_str(), nullptr, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), path);
    g_free(back);
    EXPECT_TRUE(posix_file_url("relative/x.html").has_error());

    struct Case {
        std::string_view path;
        std::string_view native;
        std::string_view fallback;
    };
    Case const cases[] = {
        { "C:\\Temp\\X.html", "file:///C:/Temp/X.html", "file:///C:/Temp/X.html" },
        { "C:\\My Temp\\a#b.html", "file:///C:/My%20Temp/a%23b.html", "file:///C:/My Temp/a#b.html" },
        { "C:\\Users\\Zoë\\AppData\\Local\\Temp\\q?.html", "file:///C:/Users/Zo%C3%AB/AppData/Local/Temp/q%3F.html",
            "file:///C:/Users/Zoë/AppData/Local/Temp/q?.html" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(windows_native_file_url(c.path).value(), c.native) << c.path;
        EXPECT_EQ(windows_fallback_file_url(c.path), c.fallback) << c.path;
    }
    // A path without a drive has no absolute address, so the native form reports an error instead
    // of producing a URL that points elsewhere.
    EXPECT_TRUE(windows_native_file_url("Temp\\X.html").has_error());
}

TEST(PdfWindowLabel, IsAFreshVersion4UuidInSimpleForm)
{
    // The pattern counts 32 hex digits without hyphens: 12, the version digit 4, 3 more, the
    // variant digit (8, 9, a or b), then 15. That is 12 + 1 + 3 + 1 + 15 = 32.
    std::regex const shape("velmora-pdf-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto label = new_window_label();
        EXPECT_TRUE(std::regex_match(label, shape)) << label;
        // The label is moved into the set last, after the check and its failure message have used
        // it. The set drops duplicates, so a size of 50 at the end proves that no label was
        // repeated.
        seen.insert(std::move(label));
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(PdfBrowserLists, AreLiteralAndInOrderOnEveryPlatform)
{
    // Comparing whole vectors pins the order as well as the entries. The extra parentheses keep
    // the commas inside the braces from being read as further macro arguments.
    EXPECT_EQ(linux_browsers().candidates,
        (std::vector<std::string> { "/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
            "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge", "/usr/bin/brave-browser", "/snap/bin/chromium" }));
    EXPECT_EQ(linux_browsers().none_found, "Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.");
    EXPECT_EQ(windows_browsers().candidates,
        (std::vector<std::string> { R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)", R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
            R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)" }));
    EXPECT_EQ(windows_browsers().none_found, "Native Windows PDF rendering failed and no Edge/Chrome was found as a fallback. Try the HTML export.");
    EXPECT_EQ(macos_browsers().candidates,
        (std::vector<std::string> { "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
            "/Applications/Chromium.app/Contents/MacOS/Chromium", "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
            "/Applications/Arc.app/Contents/MacOS/Arc", "/Applications/Vivaldi.app/Contents/MacOS/Vivaldi", "/Applications/Opera.app/Contents/MacOS/Opera",
            "/Applications/Thorium.app/Contents/MacOS/Thorium" }));
    EXPECT_EQ(macos_browsers().none_found, "Native macOS PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.");
    // Addresses are compared, not contents, so platform_browsers() has to hand out the very same
    // list object. The expectation fits a Linux build; on another platform a different list would
    // be the right one.
    EXPECT_EQ(&platform_browsers(), &linux_browsers());
    // The quoted form a launch failure shows: backslashes doubled.
    EXPECT_EQ(text::quoted(windows_browsers().candidates[0]), R"("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe")");
}

TEST(PdfBrowserTexts, ArgumentsAndExitMessagesKeepTheirExactForm)
{
    // With the last parameter false there are nine arguments. The two paths are joined to their
    // switches with =, so each stays a single argument, and the page address comes last.
    EXPECT_EQ(browser_arguments("/t/.tmpA", "/o/.x.pdf.B.pdf", "file:///t/.tmpC.html", false),
        (std::vector<std::string> { "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
            "--user-data-dir=/t/.tmpA", "--print-to-pdf=/o/.x.pdf.B.pdf", "--no-pdf-header-footer", "file:///t/.tmpC.html" }));
    // Passing true adds exactly one argument, 9 + 1 = 10. --no-sandbox goes in at index 8, just
    // before the address, which moves to index 9 and remains last. The size is asserted first
    // because the indexing below relies on it.
    auto const as_root = browser_arguments("p", "o", "u", true);
    ASSERT_EQ(as_root.size(), 10u);
    EXPECT_EQ(as_root[8], "--no-sandbox");
    EXPECT_EQ(as_root[9], "u");

    // The stderr text is passed through with its line breaks, including the final one.
    EXPECT_EQ(exit_message(1, "e1\ne2\n"), "browser exited with code Some(1); stderr: e1\ne2\n");
    // The exit code is printed as a signed number, and empty stderr still leaves the "stderr: "
    // label with its trailing space.
    EXPECT_EQ(exit_message(-1073741819, ""), "browser exited with code Some(-1073741819); stderr: ");
    // No exit code reads as None. The lone byte 0xFF is not valid UTF-8, so it is replaced by
    // U+FFFD, whose UTF-8 bytes are EF BF BD, and the message stays valid text.
    EXPECT_EQ(exit_message(std::nullopt, "bad \xff byte"), "browser exited with code None; stderr: bad \xEF\xBF\xBD byte");
    // A limit of whole seconds is shown in s. 1500 ms is not a whole number of seconds, so it is
    // shown in ms instead of being rounded.
    EXPECT_EQ(timed_out_message(std::chrono::seconds(120)), "browser timed out after 120 s");
    EXPECT_EQ(timed_out_message(std::chrono::milliseconds(1500)), "browser timed out after 1500 ms");
}

TEST(PdfWindowsCommandLine, ArgumentsArriveWholeThroughCommandLineToArgvW)
{
    struct Case {
        std::string_view argument;
        std::string_view quoted;
    };
    Case const cases[] = {
        { "--headless=new", "--headless=new" },
        { "", "\"\"" },
        { R"(--print-to-pdf=C:\My Data\a.pdf)", R"("--print-to-pdf=C:\My Data\a.pdf")" },
        { R"(C:\My Data\)", R"("C:\My Data\\")" },
        { R"(say "hi")", R"("say \"hi\"")" },
        { R"(a\"b c)", R"("a\\\"b c")" },
        { R"(C:\NoBlank\)", R"(C:\NoBlank\)" },
        { "tab\there", "\"tab\there\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(windows::quote_argument(c.argument), c.quoted) << c.argument;
    // The program path follows the same quoting rule as the arguments, and the parts are joined
    // with one space. --disable-gpu has nothing to protect and stays bare.
    EXPECT_EQ(windows::command_line(R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", { "--disable-gpu", "file:///C:/My Temp/.tmpAb12Cd.html" }),
        R"("C:\Program Files\Google\Chrome\Application\chrome.exe" --disable-gpu "file:///C:/My Temp/.tmpAb12Cd.html")");
}

TEST(PdfWindowsTexts, ComErrorsTellFailureFromSuccess)
{
    // This lookup knows a single code and ends its message with a line break, as Windows' own
    // message texts do, so the next check also shows that the break is trimmed before the code is
    // appended.
    windows::MessageLookup const lookup = [](windows::HResult code) -> std::optional<std::string> {
        if (code == windows::e_pointer)
            return std::string("Invalid pointer\r\n");
        return std::nullopt;
    };
    EXPECT_EQ(windows::com_error_text(windows::e_pointer, lookup), "Invalid pointer (0x80004003)");
    // A code the lookup doesn't know falls back to the bare number, eight upper-case hex digits
    // with no parentheses. The null lookup below must give the same result.
    EXPECT_EQ(windows::com_error_text(static_cast<windows::HResult>(0x8007000Eu), lookup), "0x8007000E");
    EXPECT_EQ(windows::com_error_text(static_cast<windows::HResult>(0x8007000Eu), nullptr), "0x8007000E");
    EXPECT_EQ(windows::render_print_result(0, lookup), "success code (0x00000000)");
    // A code of 1 counts as success too, so the failure test can't simply be "not zero".
    // E_POINTER, with its top bit set, takes the error text path instead.
    EXPECT_EQ(windows::render_print_result(1, lookup), "success code (0x00000001)");
    EXPECT_EQ(windows::render_print_result(windows::e_pointer, lookup), "Invalid pointer (0x80004003)");
}

TEST(PdfWindowsOutputFile, NamesAreSixLettersOrDigitsAndAClashDrawsAgain)
{
    std::vector<std::string> tried;
    // The callback records each name before it answers. The list holds 1 and then 2 names for the
    // first two calls, which report a clash; the third call sees 3 and accepts, so tried[2] must
    // be the name returned.
    auto const created = windows::create_output_file([&](std::string const& name) -> Result<windows::Created, ErrorText> {
        tried.push_back(name);
        return tried.size() < 3 ? windows::Created::NameTaken : windows::Created::Yes;
    });
    ASSERT_TRUE(created.has_value());
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(*created, tried[2]);
    std::regex const shape("velmora-pdf-out-[A-Za-z0-9]{6}\\.pdf");
    for (auto const& name : tried)
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
    EXPECT_NE(tried[0], tried[1]);

    // An error from the callback is not a clash: its text has to reach the caller unchanged.
    auto const failed = windows::create_output_file([](std::string const&) -> Result<windows::Created, ErrorText> { return ErrorText { "Access is denied. (os error 5)" }; });
    EXPECT_EQ(failed.error().text, "Access is denied. (os error 5)");
    // When every name is taken, the call has to end in an error instead of drawing for ever.
    auto const always_taken = windows::create_output_file([](std::string const&) -> Result<windows::Created, ErrorText> { return windows::Created::NameTaken; }, windows::draw_random_character, 5);
    EXPECT_TRUE(always_taken.has_error());
}

TEST(PdfWindowsExplorer, StartsByAbsolutePathWithTheFolderAsItsOnlyArgument)
{
    // The Windows folder may come with or without its trailing backslash; the joined path must
    // hold exactly one either way.
    EXPECT_EQ(windows::explorer_path("C:\\Windows"), "C:\\Windows\\explorer.exe");
    EXPECT_EQ(windows::explorer_path("C:\\Windows\\"), "C:\\Windows\\explorer.exe");
    struct Case {
        std::string_view folder;
        std::string_view argument;
    };
    // Slashes become backslashes and all trailing separators go, even two of them. The drive root
    // keeps its backslash, because C: alone means the current folder on that drive, not its root.
    Case const cases[] = {
        { R"(C:\Users\Ann\AppData\Roaming\velmora)", R"(C:\Users\Ann\AppData\Roaming\velmora)" },
        { R"(C:\Users\Ann\AppData\Roaming\velmora\)", R"(C:\Users\Ann\AppData\Roaming\velmora)" },
        { R"(C:\Users\Ann Lee\App Data\velmora\\)", R"(C:\Users\Ann Lee\App Data\velmora)" },
        { "C:/Users/Ann/velmora/", R"(C:\Users\Ann\velmora)" },
        { R"(C:\)", R"(C:\)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(windows::explorer_argument(c.folder), std::vector<std::string> { std::string(c.argument) }) << c.folder;
    // A folder with blanks is one argument on the command line too.
    EXPECT_EQ(windows::command_line(windows::explorer_path("C:\\Windows"), windows::explorer_argument(R"(C:\Users\Ann Lee\velmora\)")),
        R"(C:\Windows\explorer.exe "C:\Users\Ann Lee\velmora")");
}

// A holder record that notes its release in `events`.
OutputFile noted_file(std::vector<std::string>& events, std::mutex& lock, std::string name = "out")
{
    // The callback keeps references to both the list and the mutex, so a test has to declare them
    // before whatever owns the file and let them outlive it. The mutex is needed because the
    // release may run on another thread than the test's.
    return OutputFile(name, [&events, &lock](std::filesystem::path const& path) {
        std::lock_guard guard(lock);
        events.push_back("removed " + path.string());
    });
}

// Each block builds its own channel, so a slot filled or closed in one can't affect the next.
TEST(PdfResultSlot, DeliversOnceAndDiscardsWhatComesTooLate)
{
    {
        auto [sender, receiver] = one_shot<PdfOutcome>();
        PdfResultSlot slot(std::move(sender));
        slot.deliver(PdfOutcome::pdf("%PDF-first"));
        slot.deliver(PdfOutcome::failure("second"));
        auto const received = receiver.wait_for(std::chrono::seconds(5));
        // The kind is asserted before the value is read, since a timeout or a closed channel
        // brings no outcome to look into.
        ASSERT_EQ(received.kind, Received<PdfOutcome>::Kind::Value);
        EXPECT_EQ(received.value->bytes(), "%PDF-first");
    }
    {
        // The flow stopped listening: the delivery neither blocks nor fails.
        auto [sender, receiver] = one_shot<PdfOutcome>();
        auto slot = std::make_shared<PdfResultSlot>(std::move(sender));
        // The slot is still alive and unfilled here, so the wait must end as a timeout; a closed
        // channel would mean that the sender had been lost.
        EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(10)).kind, Received<PdfOutcome>::Kind::TimedOut);
        { auto gone = std::move(receiver); }
        slot->deliver(PdfOutcome::pdf("%PDF-late"));
    }
    {
        // The last reference to an unfilled slot closes the channel.
        auto [sender, receiver] = one_shot<PdfOutcome>();
        { PdfResultSlot slot(std::move(sender)); }
        EXPECT_EQ(receiver.wait_for(std::chrono::seconds(5)).kind, Received<PdfOutcome>::Kind::Closed);
    }
}

TEST(PdfWindowsCompletion, TheSuccessFlagDecidesAndTheFileGoesAfterTheDelivery)
{
    windows::MessageLookup const lookup = [](windows::HResult) { return std::optional<std::string>("Unspecified error"); };
    struct Case {
        std::string_view name;
        windows::HResult code;
        bool success;
        bool listening;
        std::optional<std::string> delivered; // error text, or nothing for the bytes
    };
    // The flag and the code are made to disagree on purpose. A failing code with the flag set
    // still delivers the bytes, while code 0 with the flag clear delivers an error that quotes
    // "success code". The last row drops the receiver before the completion runs.
    Case const cases[] = {
        { "success with a failing code", windows::e_pointer, true, true, std::nullopt },
        { "failure with S_OK", 0, false, true, "WebView2 PrintToPdf failed: hr success code (0x00000000)" },
        { "failure", static_cast<windows::HResult>(0x80004005u), false, true, "WebView2 PrintToPdf failed: hr Unspecified error (0x80004005)" },
        { "flow gone", 0, true, false, std::nullopt },
    };
    for (auto const& c : cases) {
        std::mutex lock;
        std::vector<std::string> events;
        auto [sender, receiver] = one_shot<PdfOutcome>();
        auto slot = std::make_shared<PdfResultSlot>(std::move(sender));
        // The receiver either moves in here and lives through the round, or is destroyed at once
        // in the else branch, which leaves the slot with no one listening.
        std::optional<OneShotReceiver<PdfOutcome>> listening;
        if (c.listening)
            listening.emplace(std::move(receiver));
        else
            { auto gone = std::move(receiver); }
        auto holder = std::make_shared<OutputFileHolder>(noted_file(events, lock));
        windows::PrintCompletion completion("out", slot, holder, lookup, [&](std::filesystem::path const&) -> Result<std::string, ErrorText> {
            std::lock_guard guard(lock);
            events.push_back("read");
            return std::string("%PDF-1.7 bytes");
        });
        // The test gives up its own reference, leaving the holder to the completion. The
        // completion is still in scope when the events are compared, so the removal has to come
        // from invoke and not from a destructor.
        holder.reset();
        auto const first = std::async(std::launch::async, [&] { return completion.invoke(c.code, c.success); });
        if (listening) {
            auto const received = listening->wait_for(std::chrono::seconds(5));
            ASSERT_EQ(received.kind, Received<PdfOutcome>::Kind::Value) << c.name;
            if (c.delivered)
                EXPECT_EQ(received.value->error_text(), *c.delivered) << c.name;
            else
                EXPECT_EQ(received.value->bytes(), "%PDF-1.7 bytes") << c.name;
        }
        // The first call must have finished before the second starts and before the events are
        // compared. Receiving the outcome isn't enough, because the file is removed after the
        // delivery.
        EXPECT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.name;
        // A repeated call still answers S_OK but must do nothing more. It passes success, so if it
        // were carried out, a "read" would show up among the events.
        EXPECT_EQ(completion.invoke(0, true), windows::s_ok) << c.name;
        std::lock_guard guard(lock);
        // On failure the file is removed without being read. With the flow gone it is still read
        // and removed, as the completion doesn't depend on a listener.
        auto expected = c.success ? std::vector<std::string> { "read", "removed out" } : std::vector<std::string> { "removed out" };
        EXPECT_EQ(events, expected) << c.name;
    }
}

TEST(PdfWindowsCompletion, NeverHoldsBothLocksAndASynchronousFailureRemovesFirst)
{
    // The file's release delivers through the same slot: it takes the slot's
    // lock, which would deadlock if the completion still held it, and its
    // text would arrive if the file went before the outcome.
    auto [sender, receiver] = one_shot<PdfOutcome>();
    auto slot = std::make_shared<PdfResultSlot>(std::move(sender));
    // The release callback holds its own reference to the slot, so the slot is there whenever the
    // file goes.
    auto holder = std::make_shared<OutputFileHolder>(OutputFile("out", [slot](std::filesystem::path const&) { slot->deliver(PdfOutcome::failure("from release")); }));
    windows::PrintCompletion completion("out", slot, std::move(holder), nullptr, [](std::filesystem::path const&) -> Result<std::string, ErrorText> {
        return ErrorText { "No such file or directory (os error 2)" };
    });
    // The reader fails although the flag says success. Its error fills the slot first, then the
    // release tries to deliver "from release" and is discarded, so the text received shows which
    // of the two came first.
    auto done = std::async(std::launch::async, [&] { return completion.invoke(0, true); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(receiver.wait_for(std::chrono::seconds(5)).value->error_text(), "No such file or directory (os error 2)");

    std::mutex lock;
    std::vector<std::string> events;
    auto [early_sender, early_receiver] = one_shot<PdfOutcome>();
    PdfResultSlot early_slot(std::move(early_sender));
    // No print has started here, so the file is handed over directly, without a holder or
    // completion. The order is the reverse of the completion's: removal first, then the error.
    windows::fail_before_print(noted_file(events, lock), early_slot, "No such interface supported (0x80004002)");
    // Removed before anyone could see the error.
    EXPECT_EQ(events, std::vector<std::string> { "removed out" });
    EXPECT_EQ(early_receiver.wait_for(std::chrono::seconds(5)).value->error_text(), "No such interface supported (0x80004002)");
}

TEST(PdfOutputFileHolder, ReleasesExactlyOnceAlsoWhenTheLastReferenceGoes)
{
    std::mutex lock;
    std::vector<std::string> events;
    {
        // File a has three chances to be removed, two explicit calls and the holder's destruction,
        // yet must give one event. File b is never released by hand, so its event comes from the
        // destruction alone.
        auto holder = std::make_shared<OutputFileHolder>(noted_file(events, lock, "a"));
        holder->release();
        holder->release();
    }
    { auto holder = std::make_shared<OutputFileHolder>(noted_file(events, lock, "b")); }
    EXPECT_EQ(events, (std::vector<std::string> { "removed a", "removed b" }));
}

TEST(PdfRunOnce, WebKitsFailedThenFinishedGivesOneOutcomeTheError)
{
    auto [sender, receiver] = one_shot<PdfOutcome>();
    auto slot = std::make_shared<PdfResultSlot>(std::move(sender));
    int runs = 0;
    // An empty error stands for success, so the second call below would deliver a PDF if it were
    // let through.
    RunOnce<std::optional<std::string>> complete([&](std::optional<std::string> error) {
        ++runs;
        slot->deliver(error ? PdfOutcome::failure(*error) : PdfOutcome::pdf("%PDF-"));
    });
    // The return value tells whether this call was the one that ran the function: true for the
    // first, false for the later one.
    EXPECT_TRUE(complete(std::string("Printer not found")));
    EXPECT_FALSE(complete(std::nullopt));
    // Counting the runs is needed because the slot alone would hide a second one: it discards a
    // later delivery, and the text received would be the same.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(receiver.wait_for(std::chrono::seconds(5)).value->error_text(), "Printer not found");
}

} // namespace
} // namespace velmora
