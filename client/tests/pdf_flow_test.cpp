// The PDF flow over a fake shell: one row per way the native road can fail,
// each ending in the Warn line and the fallback, with the stage lines of the
// stages that succeeded, the page file gone and the window closed.

#include "client_test_support.hpp"

#include "pdf/html_to_pdf.hpp"
#include "pdf/windows_pdf_shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>

namespace velmora {
namespace {

using namespace pdf;

// Captures the global facade's lines (the flow logs there), "LEVEL message".
class CapturedLog final : public logging::Sink {
public:
    // The facade takes ownership of the sink and the raw pointer is kept for the rest of the
    // process, so the tests share one sink, installed on first use. Each call also resets the
    // level and drops old lines, which gives every test an empty log.
    static CapturedLog& installed()
    {
        static CapturedLog* log = [] {
            auto owned = std::make_unique<CapturedLog>();
            auto* raw = owned.get();
            if (!logging::Facade::global().set_sink(std::move(owned)))
                throw std::runtime_error("the global log has a sink already");
            return raw;
        }();
        // Needed on each call, since a test may have lowered the level to Warn.
        logging::Facade::global().set_max_level(logging::LevelFilter::Info);
        log->take();
        return *log;
    }
    bool enabled(logging::Level, std::string_view) const override { return true; }
    void log(logging::Record const& record) override
    {
        // Guards m_lines against a take() running while another thread logs.
        std::lock_guard guard(m_lock);
        m_lines.push_back(fmt::format("{} {}", logging::level_name(record.level), record.message));
    }
    void flush() override { }
    // Hands over the lines and leaves the list empty, so each call returns only what was logged
    // since the previous one.
    std::vector<std::string> take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Selects the step at which FakeShell goes wrong, roughly in the order the flow reaches them.
// Nothing lets the whole native road succeed.
enum class Failing { Nothing, Post, Build, BuildDropped, Missing, RenderRefused, RenderError, SenderDropped, NoAnswer, NotPdf, ZeroBytes };

// Stands in for the window loop by answering inside the call itself, on the caller's thread, so no
// main loop is needed. It records labels, addresses, sizes and closes, from which the tests check
// that a window once asked for is also closed.
class FakeShell final : public PdfShell {
public:
    explicit FakeShell(Failing failing)
        : m_failing(failing)
    {
    }

    Result<void, std::string> post_build(std::string const& label, std::string const& url, WindowSize size, OneShotSender<BuildOutcome> reply) override
    {
        // Returns before anything is recorded, so labels stays empty and the flow has no window to
        // close.
        if (m_failing == Failing::Post)
            return std::string("the loop refused the job");
        labels.push_back(label);
        urls.push_back(url);
        sizes.push_back(size);
        // A reply carrying text is a failed build, and a default BuildOutcome is a success. For
        // BuildDropped neither branch runs: the sender is destroyed unused on return, which the
        // flow reports as "window builder dropped".
        if (m_failing == Failing::Build)
            std::move(reply).send(BuildOutcome(std::string("cannot open the display")));
        else if (m_failing != Failing::BuildDropped)
            std::move(reply).send(BuildOutcome());
        return {};
    }
    // Saying no after a successful build plays a window that vanished during the layout pause.
    bool find(std::string const&) override { return m_failing != Failing::Missing; }
    Result<void, std::string> start_render(std::string const&, std::shared_ptr<PdfResultSlot> slot) override
    {
        // Refusing the call, delivering a failure, delivering bytes that are no PDF, staying
        // silent and letting go of the slot are separate outcomes, and each has its own row in the
        // table test.
        switch (m_failing) {
        case Failing::RenderRefused:
            return std::string("the view is busy");
        case Failing::RenderError:
            slot->deliver(PdfOutcome::failure("WebView2 PrintToPdf failed: hr Unspecified error (0x80004005)"));
            break;
        case Failing::NoAnswer:
            // Keeping the slot alive forces the flow to wait until render_limit. If it were
            // released here, the outcome would be "PDF callback dropped" instead of a timeout.
            late_slot = std::move(slot);
            break;
        case Failing::NotPdf:
            slot->deliver(PdfOutcome::pdf("<html>not a pdf</html>"));
            break;
        case Failing::ZeroBytes:
            slot->deliver(PdfOutcome::pdf(""));
            break;
        // Returns success without delivering. The shell's reference to the slot ends with the
        // call, so no answer can come any more.
        case Failing::SenderDropped:
            break;
        default:
            slot->deliver(PdfOutcome::pdf("%PDF-1.7 native"));
        }
        return {};
    }
    void post_close(std::string const& label) override { closed.push_back(label); }

    std::vector<std::string> labels;
    std::vector<std::string> urls;
    std::vector<WindowSize> sizes;
    std::vector<std::string> closed;
    std::shared_ptr<PdfResultSlot> late_slot;

private:
    Failing m_failing;
};

// Runs the flow inside the test process, so the log sink and TMPDIR are process-wide state that
// SetUp changes and TearDown puts back. The short times in m_options keep the table of failures
// quick.
class PdfFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = &CapturedLog::installed();
        // Copied into a string, because the pointer from getenv may become invalid once setenv
        // changes the variable. An unset variable is remembered as nullopt, so TearDown can unset
        // it again.
        m_previous_tmpdir = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        std::filesystem::create_directories(m_dir / "tmp");
        ::setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
        m_options.layout_pause = std::chrono::milliseconds(5);
        // The NoAnswer row waits for this whole limit; the other rows get their answer at once.
        m_options.render_limit = std::chrono::milliseconds(300);
    }
    void TearDown() override
    {
        if (m_previous_tmpdir)
            ::setenv("TMPDIR", m_previous_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // Undoes the Warn level set at the end of the native success test.
        logging::Facade::global().set_max_level(logging::LevelFilter::Info);
    }
    std::vector<std::string> temp_items() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_dir / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // A fallback that writes its own PDF and records the call.
    Fallback recording_fallback()
    {
        // The lambda holds this, so it must not outlive the fixture.
        return [this](std::string const& html, std::string const& dest) -> Result<void, error::AppError> {
            m_fallback_calls.push_back(html);
            // Taken at the moment of the call: a look after html_to_pdf returned could not tell
            // whether the page file was removed before or after the fallback ran.
            m_items_at_fallback = temp_items();
            // The native road may have failed before it made the destination folder, so the
            // fallback cannot count on it.
            std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
            std::ofstream(dest, std::ios::binary) << "%PDF-fallback";
            return {};
        };
    }

    test::TempDir m_dir;
    CapturedLog* m_log = nullptr;
    PdfOptions m_options;
    std::vector<std::string> m_fallback_calls;
    std::vector<std::string> m_items_at_fallback;
    std::optional<std::string> m_previous_tmpdir;
};

// "INFO pdf.stage layout_wait ms=5" → "layout_wait".
std::vector<std::string> stages_of(std::vector<std::string> const& lines)
{
    std::vector<std::string> stages;
    for (auto const& line : lines) {
        std::smatch match;
        // The pattern must match the whole line, so Warn lines and the start and done lines are
        // passed over. The bytes part is optional, as most stages log only a time.
        if (std::regex_match(line, match, std::regex(R"(INFO pdf\.stage (\w+) ms=\d+( bytes=\d+)?)")))
            stages.push_back(match[1]);
    }
    return stages;
}

TEST_F(PdfFlowTest, EveryNativeFailureIsLoggedAndTheFallbackDecides)
{
    // A stage is logged once it has succeeded, so a failed step leaves no line. These are the
    // stages done before a build failure and before a render failure.
    std::vector<std::string> const to_build { "write_temp_html" };
    std::vector<std::string> const to_render { "write_temp_html", "build_hidden_window", "layout_wait" };
    struct Case {
        Failing failing;
        std::string reason;
        std::vector<std::string> stages;
        bool built;
    };
    // A regular file, used further down as if it were a folder, which makes creating the
    // destination fail.
    auto const dest_folder_file = m_dir.write_file("file-in-the-way", "x");
    // Only the Post row expects no close. A failed or dropped build still expects one, since the
    // job had been accepted and a window might exist.
    Case const cases[] = {
        { Failing::Post, "main thread: the loop refused the job", to_build, false },
        { Failing::Build, "window build: cannot open the display", to_build, true },
        { Failing::BuildDropped, "window builder dropped", to_build, true },
        { Failing::Missing, "hidden render window missing", to_render, true },
        { Failing::RenderRefused, "with_webview: the view is busy", to_render, true },
        { Failing::RenderError, "WebView2 PrintToPdf failed: hr Unspecified error (0x80004005)", to_render, true },
        { Failing::SenderDropped, "PDF callback dropped", to_render, true },
        { Failing::NoAnswer, "PDF render timed out", to_render, true },
        { Failing::NotPdf, "PDF render returned no PDF", to_render, true },
        { Failing::ZeroBytes, "PDF render returned no PDF", to_render, true },
    };
    for (auto const& c : cases) {
        FakeShell shell(c.failing);
        auto const dest = (m_dir / "out" / "note é.pdf").string();
        // Emptied per row, so the comparison below also proves that the fallback ran exactly once.
        m_fallback_calls.clear();
        auto const done = html_to_pdf(shell, "<p>é</p>", dest, m_options, recording_fallback());
        ASSERT_TRUE(done.has_value()) << c.reason;
        auto const lines = m_log->take();
        ASSERT_GE(lines.size(), 3u) << c.reason;
        // html_len counts bytes, not characters: "<p>" is 3, "é" is 2 in UTF-8 and "</p>" is 4,
        // which makes 9.
        EXPECT_EQ(lines.front(), "INFO html_to_pdf start; html_len=9 output=" + dest) << c.reason;
        EXPECT_EQ(stages_of(lines), c.stages) << c.reason;
        EXPECT_EQ(lines[lines.size() - 2], "WARN native PDF render failed (" + c.reason + "); falling back to headless browser") << c.reason;
        EXPECT_EQ(lines.back(), "INFO html_to_pdf done via fallback browser") << c.reason;
        EXPECT_EQ(m_fallback_calls, std::vector<std::string> { "<p>é</p>" }) << c.reason;
        // The page file was gone before the fallback started.
        EXPECT_EQ(m_items_at_fallback, std::vector<std::string> {}) << c.reason;
        // Once built, the window is closed whatever happened after.
        EXPECT_EQ(shell.closed, c.built ? shell.labels : std::vector<std::string> {}) << c.reason;
        EXPECT_EQ(test::read_file(dest), "%PDF-fallback") << c.reason;
        // Plays a renderer that answers after the flow has given up. The slot must accept a
        // delivery nobody waits for.
        if (shell.late_slot)
            shell.late_slot->deliver(PdfOutcome::pdf("%PDF-too late"));
    }

    // The destination cannot be written: a failure of the native road like any other.
    FakeShell shell(Failing::Nothing);
    auto const blocked = (dest_folder_file / "x.pdf").string();
    // Here the fallback fails too, so its error becomes the result of the whole call and the
    // native reason appears only in the log.
    auto const done = html_to_pdf(shell, "", blocked, m_options, [](std::string const&, std::string const&) -> Result<void, error::AppError> {
        return error::AppError::other("Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.");
    });
    ASSERT_TRUE(done.has_error());
    EXPECT_EQ(done.error().display(), "Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.");
    auto const lines = m_log->take();
    EXPECT_EQ(lines.front(), "INFO html_to_pdf start; html_len=0 output=" + blocked);
    // Rendering and closing worked and only the write failed, so both are listed, but TOTAL is
    // missing.
    EXPECT_EQ(stages_of(lines), (std::vector<std::string> { "write_temp_html", "build_hidden_window", "layout_wait", "print_to_pdf", "close_hidden_window" }));
    // The parent of the destination is a regular file, which gives ENOTDIR, number 20.
    EXPECT_EQ(lines[lines.size() - 2], "WARN native PDF render failed (i/o error: Not a directory (os error 20)); falling back to headless browser");
    EXPECT_EQ(lines.back(), "ERROR html_to_pdf fallback failed: Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.");
    EXPECT_EQ(shell.closed, shell.labels);
    EXPECT_EQ(temp_items(), std::vector<std::string> {});
}

TEST_F(PdfFlowTest, ANativeSuccessWritesThePdfInPlaceAndTimesEveryStage)
{
    FakeShell shell(Failing::Nothing);
    auto const dest = (m_dir / "new" / "folders" / "note.pdf").string();
    // Returning success would hide an unwanted call, so the lambda records a test failure itself.
    auto const done = html_to_pdf(shell, "<h1>x</h1>", dest, m_options, [](std::string const&, std::string const&) -> Result<void, error::AppError> {
        ADD_FAILURE() << "the fallback ran";
        return {};
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(test::read_file(dest), "%PDF-1.7 native");
    struct stat status {};
    ASSERT_EQ(::stat(dest.c_str(), &status), 0);
    auto const mask = ::umask(0);
    ::umask(mask);
    // The work file's own permissions must not survive the rename. With a umask of 022 the PDF has
    // to end up as 0644.
    EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
    // Nothing beside it: the work file was renamed into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir / "new" / "folders"), {}), 1);
    EXPECT_EQ(temp_items(), std::vector<std::string> {});

    auto const lines = m_log->take();
    // TOTAL closes the list only when the native road succeeds.
    EXPECT_EQ(stages_of(lines), (std::vector<std::string> { "write_temp_html", "build_hidden_window", "layout_wait", "print_to_pdf", "close_hidden_window", "TOTAL" }));
    // "%PDF-1.7 native" is 15 bytes long.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO pdf.stage print_to_pdf ms=0 bytes=15"), lines.end()) << testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "INFO html_to_pdf done via native webview");
    ASSERT_EQ(shell.urls.size(), 1u);
    EXPECT_TRUE(shell.urls[0].starts_with("file://" + (m_dir / "tmp" / "velmora-pdf-").string())) << shell.urls[0];
    EXPECT_TRUE(shell.urls[0].ends_with(".html"));
    EXPECT_EQ(shell.sizes[0].width, 800);
    EXPECT_EQ(shell.sizes[0].height, 600);
    // The window is closed on success as well, under the label it was built with.
    EXPECT_EQ(shell.closed, shell.labels);

    // Below Info no stage is timed and only Warn and Error lines appear.
    logging::Facade::global().set_max_level(logging::LevelFilter::Warn);
    FakeShell failing(Failing::Missing);
    ASSERT_TRUE(html_to_pdf(failing, "x", dest, m_options, recording_fallback()).has_value());
    // Comparing the entire list shows that the start, stage and done lines are all held back at
    // this level.
    EXPECT_EQ(m_log->take(), std::vector<std::string> { "WARN native PDF render failed (hidden render window missing); falling back to headless browser" });
}

TEST_F(PdfFlowTest, TheHeadlessShellSendsEveryCallToTheFallbackAtOnce)
{
    // The shell refuses the build, so neither the layout pause nor the render limit is spent
    // before the fallback.
    auto const done = html_to_pdf(headless_pdf_shell(), "<p>x</p>", (m_dir / "a.pdf").string(), m_options, recording_fallback());
    ASSERT_TRUE(done.has_value());
    auto const lines = m_log->take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN native PDF render failed (window build: no web view in this process); falling back to headless browser"), lines.end());
    EXPECT_EQ(temp_items(), std::vector<std::string> {});
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// Windows that answer builds at once and record closes; main thread only.
class RecordingWindows final : public platform::Windows {
public:
    bool find(std::string_view label) const override { return m_open.contains(std::string(label)); }
    void close(std::string_view label) override
    {
        closed.emplace_back(label);
        m_open.erase(std::string(label));
    }
    // The job gets a null view, which is enough here because render_pdf below ignores its view
    // argument. A label that is not open gives false and the job does not run.
    bool with_webview(std::string_view label, platform::WebViewJob const& job) override
    {
        if (!find(label))
            return false;
        job(nullptr);
        return true;
    }
    void build_hidden_window(std::string const& label, std::string const&, int, int, platform::HiddenWindowReply reply) override
    {
        // Registered before the reply, so the window can already be found when the waiting task
        // learns that it is built.
        m_open.insert(label);
        reply({});
    }
    void render_pdf(platform::NativeWebView*, std::shared_ptr<pdf::PdfResultSlot> slot) override { slot->deliver(pdf::PdfOutcome::pdf("%PDF-bound")); }

    std::vector<std::string> closed;

private:
    std::set<std::string, std::less<>> m_open;
};

// The first half runs a native attempt with the loop turning; the second uses the same shell after
// the loop has stopped, when only unbind can end a wait.
TEST(PdfWindowsShell, RunsOnTheMainThreadAndUnbindingAnswersEveryWaitingTask)
{
    platform::MainThread main_thread;
    RecordingWindows windows;
    // Declared after the main thread and the windows it uses, so it is destroyed before them.
    pdf::WindowsPdfShell shell(main_thread);
    shell.bind(windows);
    test::TempDir dir;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    pdf::PdfOptions options;
    options.layout_pause = std::chrono::milliseconds(1);

    // A whole native attempt through the bound shell, the loop running.
    std::optional<Result<void, error::AppError>> native;
    // The attempt blocks until the main loop has answered, so it needs a thread of its own. On the
    // main thread it would wait for jobs that only this thread could run.
    std::thread task([&] {
        native = pdf::native_attempt(shell, "<p>x</p>", (dir / "a.pdf").string(), options);
        // Queued once the attempt is over, so run() returns after the jobs posted before it, the
        // close among them.
        main_thread.post([&] { main_thread.quit(); });
    });
    main_thread.run();
    // Joining comes before native is read, as the other thread writes it without a lock.
    task.join();
    ASSERT_TRUE(native && native->has_value()) << native->error().display();
    EXPECT_EQ(test::read_file(dir / "a.pdf"), "%PDF-bound");
    // The close was posted, not awaited, before the task's quit: it has run.
    EXPECT_EQ(windows.closed.size(), 1u);

    // The loop has stopped: posted jobs never run, so the waits end only by unbinding.
    auto [reply, built] = pdf::one_shot<pdf::BuildOutcome>();
    // Accepted although the loop has stopped: the shell is still bound, so the job is queued and
    // the reply stays pending.
    ASSERT_TRUE(shell.post_build("velmora-pdf-late", "file:///x", { 800, 600 }, std::move(reply)).has_value());
    // find blocks for its answer, hence the separate thread. The 100 ms timeout that follows shows
    // that it is waiting rather than refusing at once.
    auto found = std::async(std::launch::async, [&] { return shell.find("velmora-pdf-late"); });
    EXPECT_EQ(found.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    shell.unbind();
    // Closed means that the sender went away without a value, which the waiting side can tell from
    // a failed build.
    EXPECT_EQ(built.wait_for(std::chrono::seconds(5)).kind, pdf::Received<pdf::BuildOutcome>::Kind::Closed);
    ASSERT_EQ(found.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A lookup cut off by unbinding counts as no window.
    EXPECT_FALSE(found.get());
    // And later ones are refused at once.
    auto [later, later_built] = pdf::one_shot<pdf::BuildOutcome>();
    // Unlike the call before unbinding, this one gets its error directly, so the caller has
    // nothing to wait for.
    EXPECT_EQ(shell.post_build("velmora-pdf-later", "file:///x", { 800, 600 }, std::move(later)).error(), "the window loop is not running");
    ::unsetenv("TMPDIR");
}

} // namespace
} // namespace velmora
