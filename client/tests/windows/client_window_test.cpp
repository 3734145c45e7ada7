// velmora.exe's shell under Wine with a stand-in WebView2 environment at the
// runtime seam: the real start-up, dispatcher and WebView2 backend, the
// packed interface, and the stand-in playing the runtime's part (its
// requests, its page's messages, its print). One run of the client per test.
#include "app/run.hpp"
#include "backend/windows/win_platform.hpp"
#include "pdf/html_to_pdf.hpp"
#include "shell/app_config.hpp"
#include "shell/packed_files.hpp"
#include "stand_in_webview.hpp"
#include "velmora/test_support/wine_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace test::webview;

// The test's side of the loop: jobs posted to the client's own main thread.
struct Harness {
    ComPtr<Environment> environment = make<Environment>();
    StandInRuntime runtime { environment };
    platform::RecordingLauncher launcher;
    // How long a close may wait for the page's answer. Like pdf_options, it is handed over inside
    // run(), so a test that wants another value sets it before that call.
    std::chrono::milliseconds close_bound { 5'000 };
    std::optional<pdf::PdfOptions> pdf_options;

    Harness()
    {
        environment->post = [](std::function<void()> job) {
            // Through a thread message the loop dispatches: the stand-in's
            // callbacks come later, from the loop, as the runtime's do.
            auto* held = new std::function<void()>(std::move(job));
            // The message carries a bare pointer, so ownership of the job travels with it until
            // the window procedure takes it back.
            PostMessageW(message_window(), WM_APP + 7, 0, reinterpret_cast<LPARAM>(held));
        };
    }

    static HWND message_window()
    {
        // Made once per process, at the first call, and shared by later harnesses. Windows
        // delivers a window's messages on the thread that created it, so the first call decides
        // where the jobs run.
        static HWND window = [] {
            WNDCLASSEXW type { sizeof(type) };
            type.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
                if (message == WM_APP + 7) {
                    // Takes ownership before the call, so the job is freed once it has run.
                    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
                    (*job)();
                    return 0;
                }
                return DefWindowProcW(window, message, wparam, lparam);
            };
            type.hInstance = GetModuleHandleW(nullptr);
            type.lpszClassName = L"VelmoraStandInLoop";
            RegisterClassExW(&type);
            // A message-only window: it is never shown and exists just to receive the posted jobs.
            return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
        }();
        return window;
    }

    // Blocks for one whole life of the client and returns its exit status. The test's on_main_page
    // callback does its work during this call, so it must be set beforehand and must see to it
    // that the window gets closed.
    int run()
    {
        platform::windows::WinBackend backend({ .runtime = &runtime, .close_bound = close_bound });
        return velmora::run({ .backend = backend, .packed = shell::packed_interface(), .launcher = &launcher, .pdf_options = pdf_options });
    }
};

void close_main_window()
{
    // Posted, so the caller returns before the close is handled, and messages already posted to
    // that thread are taken first.
    PostMessageW(FindWindowW(L"VelmoraWindow", L"Velmora"), WM_CLOSE, 0, 0);
}

// Calls `then` on the main thread once `done` holds, polling from the loop.
void when(Environment& environment, std::function<bool()> done, std::function<void()> then, std::chrono::steady_clock::time_point deadline)
{
    // A passed deadline also leads to `then`: the test goes on to close the window and fails at
    // its later assertions instead of hanging.
    if (done() || std::chrono::steady_clock::now() > deadline)
        return then();
    // Waiting in place would stop the loop that has to bring the awaited result. Each check is
    // therefore a new job, with other messages handled in between, and the short sleep keeps the
    // polling from spinning. The environment is held by reference and must outlive the jobs.
    environment.post([&environment, done, then, deadline] {
        Sleep(10);
        when(environment, done, then, deadline);
    });
}

// Gives the first posted reply with this id, or nothing if none came. A message without a
// velmoraReply field counts as -1, so ids used by the tests must not be negative.
std::optional<nlohmann::json> reply_to(WebView const& view, int id)
{
    for (auto const& posted : view.posted) {
        auto reply = nlohmann::json::parse(posted);
        if (reply.value("velmoraReply", -1) == id)
            return reply;
    }
    return std::nullopt;
}

TEST(WindowShell, ServesEachPackedFileWithItsHeadersAndRefusesOthers)
{
    Harness harness;
    int checked = 0;
    harness.environment->on_main_page = [&](WebView& view) {
        EXPECT_EQ(view.source, "velmora://app/index.html");
        EXPECT_NE(std::find(view.filters.begin(), view.filters.end(), "velmora://*"), view.filters.end());
        ASSERT_EQ(view.scripts.size(), 1u);
        EXPECT_NE(view.scripts[0].find("messageHandlers"), std::string::npos);
        auto const policy = std::string(shell::app_content_security_policy());
        // What the client serves is compared with the packed table itself, so a newly packed file
        // is covered without a change here.
        for (auto const& entry : shell::packed_interface().entries) {
            auto const resolved = shell::resolve_packed(shell::packed_interface(), entry.path);
            ASSERT_TRUE(resolved);
            auto const unpacked = shell::unpack(entry);
            ASSERT_TRUE(unpacked);
            view.request("velmora://app" + std::string(entry.path), [&, entry, resolved, unpacked](Response* response) {
                ASSERT_NE(response, nullptr) << entry.path;
                EXPECT_EQ(response->status, 200) << entry.path;
                EXPECT_EQ(response->body, *unpacked) << entry.path;
                EXPECT_EQ(response->headers["Content-Type"], resolved->mime_type) << entry.path;
                // The policy belongs to HTML documents alone; for other types its absence is
                // checked too.
                if (resolved->mime_type == "text/html")
                    EXPECT_EQ(response->headers["Content-Security-Policy"], policy) << entry.path;
                else
                    EXPECT_FALSE(response->headers.contains("Content-Security-Policy")) << entry.path;
                ++checked;
            });
        }
        // Another origin, or a page not ours: refused.
        for (std::string uri : { "velmora://elsewhere/index.html", "https://example.org/index.html", "file:///C:/windows/win.ini" }) {
            view.request(uri, [&, uri](Response* response) {
                ASSERT_NE(response, nullptr) << uri;
                // A refusal is a real response with status 404, not a missing one.
                EXPECT_EQ(response->status, 404) << uri;
                ++checked;
            });
        }
        close_main_window();
    };
    EXPECT_EQ(harness.run(), 0);
    // The expectations inside the callbacks prove nothing if a callback never runs, so the count
    // is checked as well: one for each packed file plus the three refused addresses, so 10 files
    // would give 13.
    EXPECT_EQ(checked, static_cast<int>(shell::packed_interface().entries.size()) + 3);
    EXPECT_TRUE(harness.runtime.options_given);
}

struct Call {
    std::string command;
    nlohmann::json args;
    // Called after the client has ended, so it may also look at files the command left on disk.
    std::function<void(nlohmann::json const& reply)> check;
};

TEST(WindowShell, EachCommandReachesTheDispatcherAndItsAnswerComesBack)
{
    test::wine::TempDir temp;
    // A folder with non-ASCII letters deep enough to pass the old 260-character limit.
    fs::path deep = temp.path() / fs::path(L"Praxis Müller – Ärztin");
    // Each step adds 16 characters, 15 for the name and one for the separator. A start of 60
    // characters, for example, reaches 300 after 15 steps and stops there.
    while (deep.native().size() < 300)
        deep /= fs::path(L"Unterordner-ßéñ");
    fs::create_directories(deep);
    // JSON text is UTF-8, whereas path.string() on Windows goes through the narrow code page and
    // could lose letters.
    auto const u8 = [](fs::path const& path) { auto text = path.u8string(); return std::string(text.begin(), text.end()); };
    { std::ofstream(deep / L"größe.txt", std::ios::binary) << "12345"; }

    Harness harness;
    // With an empty browser list the fallback finds no browser, whatever the machine has
    // installed; the failing print further down depends on that.
    harness.pdf_options = pdf::PdfOptions { .browsers = {}, .layout_pause = 10ms, .render_limit = 20'000ms, .browser_limit = 20'000ms };
    nlohmann::json const note = { { "title", "Befund Ölz" }, { "body", "Text" }, { "attachments", nlohmann::json::array() } };
    // The position in this list sets the request id: the first call is 1, the last of the eleven
    // is 11. The vault's notebook is named "CON", a reserved device name on Windows, and its
    // export must succeed all the same.
    std::vector<Call> const calls {
        { "log_frontend", { { "entry", { { "level", "info" }, { "target", "test" }, { "message", "hello" } } } },
            [](auto const& reply) { EXPECT_TRUE(reply["ok"]); } },
        { "log_file_path", nlohmann::json::object(),
            [](auto const& reply) { EXPECT_TRUE(reply["value"].template get<std::string>().ends_with("\\velmora.log")); } },
        { "open_log_directory", nlohmann::json::object(), [](auto const& reply) { EXPECT_TRUE(reply["ok"]); } },
        { "pdf_export_available", nlohmann::json::object(), [](auto const& reply) { EXPECT_EQ(reply["value"], true); } },
        { "stat_file_size", { { "path", u8(deep / L"größe.txt") } }, [](auto const& reply) { EXPECT_EQ(reply["value"], 5); } },
        { "upload_enex_file", { { "args", { { "server_url", "ftp://clinic" }, { "bearer_token", "t" }, { "file_path", "x.enex" } } } },
            [](auto const& reply) {
                // The scheme is refused before anything else: the error does not mention x.enex,
                // which this test never creates, and no server is needed.
                EXPECT_EQ(reply["error"], "upload to ftp://clinic/api/admin/import-enex: a server URL must be an http:// or https:// address");
            } },
        { "open_attachment_in_default_app", { { "args", { { "filename", "Röntgen.txt" }, { "mime", "text/plain" }, { "bytes", { 104, 105 } } } } },
            [](auto const& reply) {
                auto const path = reply["value"].template get<std::string>();
                EXPECT_NE(path.find("\\velmora\\Röntgen"), std::string::npos) << path;
                // The reply holds UTF-8, so the path is built from a u8string; a plain std::string
                // would be read in the narrow code page.
                EXPECT_TRUE(fs::exists(fs::path(std::u8string(path.begin(), path.end())))) << path;
            } },
        { "export_note_markdown", { { "note", note }, { "dest", u8(deep / L"Befund.md") } }, [](auto const& reply) { EXPECT_TRUE(reply["ok"]) << reply.dump(); } },
        { "export_notebook_markdown", { { "notebook", { { "name", "Mappe Çelik" }, { "notes", { note } } } }, { "destDir", u8(deep / L"mappe") } },
            [](auto const& reply) { EXPECT_TRUE(reply["ok"]) << reply.dump(); } },
        { "export_vault_markdown", { { "vault", { { "notebooks", { { { "name", "CON" }, { "notes", { note } } } } } } }, { "destDir", u8(deep / L"alles") } },
            [](auto const& reply) { EXPECT_TRUE(reply["ok"]) << reply.dump(); } },
        { "pdf_from_html", { { "html", "<p>Befund</p>" }, { "dest", u8(deep / L"pdf" / L"Befund Ölz.pdf") } },
            [](auto const& reply) { EXPECT_EQ(reply["value"]["kind"], "pdf") << reply.dump(); } },
    };
    // Stays 0 until the second stage begins. Request ids start at 1, so if that stage is never
    // reached the lookup of 0 finds no reply and the test fails.
    int failed_print_id = 0;
    WebView* main_view = nullptr;
    harness.environment->on_main_page = [&](WebView& view) {
        main_view = &view;
        for (std::size_t i = 0; i < calls.size(); ++i)
            view.message(std::to_string(i + 1) + "\n" + nlohmann::json { { "cmd", calls[i].command }, { "args", calls[i].args } }.dump());
        // A message from a page that is not ours is answered with a refusal.
        view.message("99\n{\"cmd\":\"pdf_export_available\",\"args\":{}}", "https://example.org/");
        // One deadline covers both waits, so the two stages together have 60 seconds, not 60 each.
        auto const deadline = std::chrono::steady_clock::now() + 60s;
        // Waits for twelve messages: the eleven answers and the refusal of 99. Only then is the
        // print made to fail, since call 11 needs a print that works.
        when(*harness.environment.Get(), [&] { return view.posted.size() >= calls.size() + 1; },
            [&, deadline] {
                // Then a print that fails: the browser road, which finds no browser.
                harness.environment->print.failure = E_FAIL;
                failed_print_id = 100;
                view.message("100\n" + nlohmann::json { { "cmd", "pdf_from_html" }, { "args", { { "html", "<p>x</p>" }, { "dest", u8(deep / L"zwei.pdf") } } } }.dump());
                // The window is closed only once reply 100 is there or the deadline has passed; an
                // earlier close could end the client before it answers.
                when(*harness.environment.Get(), [&] { return reply_to(view, 100).has_value(); }, close_main_window, deadline);
            },
            deadline);
    };
    EXPECT_EQ(harness.run(), 0);
    ASSERT_NE(main_view, nullptr);
    // Replies are looked up by id, so the order in which they came back does not matter.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto const reply = reply_to(*main_view, static_cast<int>(i + 1));
        ASSERT_TRUE(reply) << calls[i].command;
        SCOPED_TRACE(calls[i].command);
        calls[i].check(*reply);
    }
    auto const refused = reply_to(*main_view, 99);
    ASSERT_TRUE(refused);
    // Call 4 sends the same command from the client's own page and gets true, so the refusal here
    // comes from the sender's address.
    EXPECT_EQ((*refused)["ok"], false);
    auto const failed_print = reply_to(*main_view, failed_print_id);
    ASSERT_TRUE(failed_print);
    EXPECT_EQ((*failed_print)["error"], "Native Windows PDF rendering failed and no Edge/Chrome was found as a fallback. Try the HTML export.");
    EXPECT_EQ(test::wine::read_file(deep / L"pdf" / L"Befund Ölz.pdf"), "%PDF-1.4 stand-in\n");
    // A failed export must not leave a file at its destination.
    EXPECT_FALSE(fs::exists(deep / L"zwei.pdf"));
    EXPECT_TRUE(fs::exists(deep / L"Befund.md"));
    EXPECT_TRUE(fs::exists(deep / L"mappe"));
    // The launcher got the log folder and the attachment.
    ASSERT_EQ(harness.launcher.targets().size(), 2u);
}

TEST(WindowShell, TheCloseWaitsForThePagesLastSave)
{
    Harness harness;
    WebView* main_view = nullptr;
    harness.environment->on_main_page = [&](WebView& view) {
        main_view = &view;
        close_main_window();
    };
    EXPECT_EQ(harness.run(), 0);
    ASSERT_NE(main_view, nullptr);
    // Exactly one script: the close asks the page once.
    ASSERT_EQ(main_view->executed.size(), 1u);
    EXPECT_NE(main_view->executed[0].find("velmoraBeforeClose"), std::string::npos);
}

TEST(WindowShell, TheCloseGivesUpAtItsBound)
{
    Harness harness;
    // The page never answers the close, so only the time limit can end the run.
    harness.environment->answer_close = false;
    harness.close_bound = 1'500ms;
    harness.environment->on_main_page = [&](WebView&) { close_main_window(); };
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(harness.run(), 0);
    auto const waited = std::chrono::steady_clock::now() - started;
    // The clock also covers start-up, so the upper limit is generous; the lower one shows that the
    // close did wait for its whole bound.
    EXPECT_GE(waited, 1'500ms);
    EXPECT_LT(waited, 30s);
}

// Explorer's per-user setting for the roaming application-data folder, which
// SHGetKnownFolderPath reads: pointed elsewhere for one test, then put back.
class RoamingAppDataAt {
public:
    explicit RoamingAppDataAt(fs::path const& folder)
    {
        // Opens the key, or creates it if absent. Throwing here is harmless to the setting:
        // nothing has been changed yet, and the destructor does not run for an object whose
        // constructor threw.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0, nullptr, 0,
                KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr)
            != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the shell folders key");
        DWORD size = 0;
        // The first query passes no buffer and yields just the type and the size in bytes, the
        // second fetches the text. 40 bytes make 20 characters, as wchar_t is two bytes on
        // Windows.
        if (RegQueryValueExW(m_key, L"AppData", nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
            m_old.emplace(size / sizeof(wchar_t), L'\0');
            RegQueryValueExW(m_key, L"AppData", nullptr, &m_type, reinterpret_cast<BYTE*>(m_old->data()), &size);
        }
        set(REG_EXPAND_SZ, folder.native());
    }
    // A copy would restore the setting and close the key a second time.
    RoamingAppDataAt(RoamingAppDataAt const&) = delete;
    RoamingAppDataAt& operator=(RoamingAppDataAt const&) = delete;
    ~RoamingAppDataAt()
    {
        // Puts the old value back with its old type; if there was none, the value is removed so
        // that the key is again without it.
        if (m_old)
            set(m_type, *m_old);
        else
            RegDeleteValueW(m_key, L"AppData");
        RegCloseKey(m_key);
    }

private:
    void set(DWORD type, std::wstring const& value)
    {
        // The registry counts bytes and wants the terminating null included: a value of 10
        // characters is written as 22 bytes.
        RegSetValueExW(m_key, L"AppData", 0, type, reinterpret_cast<BYTE const*>(value.c_str()),
            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    HKEY m_key = nullptr;
    DWORD m_type = REG_EXPAND_SZ;
    // Empty when the value did not exist before, which tells the destructor to delete instead of
    // restore.
    std::optional<std::wstring> m_old;
};

// Run by the test below in a process of its own, since start-up happens once
// per process: the real start-up, a page that loads, a close.
TEST(WindowShell, OneStartAndClose)
{
    Harness harness;
    harness.environment->on_main_page = [](WebView&) { close_main_window(); };
    EXPECT_EQ(harness.run(), 0);
    // Set by the test below for its child processes. When this test runs without the variable, the
    // folder is not compared.
    if (wchar_t const* expected = _wgetenv(L"VELMORA_TEST_WEBVIEW_FOLDER")) {
        EXPECT_EQ(fs::path(harness.runtime.user_data_folder), fs::path(expected));
    }
}

TEST(WindowShell, StartsTwiceWithItsDataUnderANonAsciiFolder)
{
    // Declared first and so destroyed last: the environment variable and the registry setting are
    // put back before the temporary folder's object goes.
    test::wine::TempDir temp;
    fs::path const roaming = temp.path() / fs::path(L"Dr. Şahin – Ärztin Ωμέγα") / L"Roaming";
    fs::create_directories(roaming);
    // The setting lives in the user's registry, so the child processes started below see it as
    // well.
    RoamingAppDataAt redirected(roaming);
    fs::path const data = roaming / L"dorvik" / L"velmora" / L"data";
    // The children inherit this variable, as CreateProcessW gets no environment block of its own.
    test::wine::ScopedEnv expected(L"VELMORA_TEST_WEBVIEW_FOLDER", (data / L"webkit").native());

    auto const start = [] {
        auto const self = test::wine::build_folder() / L"velmora_client_window_tests.exe";
        // The filter picks a single test, so the child does not run this one and start children in
        // turn.
        std::wstring command = L"\"" + self.native() + L"\" --gtest_filter=WindowShell.OneStartAndClose";
        STARTUPINFOW startup { sizeof(startup) };
        PROCESS_INFORMATION process {};
        if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return DWORD(-1);
        // Remains STILL_ACTIVE if the wait times out, so a child that had to be ended is never
        // taken for a success. A child that could not be created gives DWORD(-1), which is not 0
        // either.
        DWORD status = STILL_ACTIVE;
        if (WaitForSingleObject(process.hProcess, 120'000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &status);
        else
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return status;
    };

    // Zero means that the child's own expectations held too, the web view's data folder among
    // them.
    ASSERT_EQ(start(), 0u);
    auto const note = test::wine::read_file(data / L".log_path.txt");
    // The Greek letters must be in the file as UTF-8; a path forced through a narrow code page
    // would have lost them.
    EXPECT_NE(note.find("Ωμέγα"), std::string::npos) << note;
    auto const log_after_first = test::wine::read_file(data / L"velmora.log");
    EXPECT_FALSE(log_after_first.empty());

    // The second start meets the folder the first one made.
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(test::wine::read_file(data / L".log_path.txt"), note);
    // A larger log shows that the second start added to the file rather than beginning it anew.
    EXPECT_GT(test::wine::read_file(data / L"velmora.log").size(), log_after_first.size());
}

} // namespace
} // namespace velmora
