/*
 * Renders a page to PDF in a hidden window of the shell. The calling thread posts the work and
 * blocks on two one-shot channels in turn, the first for the window's build and the second for the
 * PDF. Work items are held by local objects, so an early return drops the receivers, then posts
 * the window's close, and removes the page file last.
 */
#include "pdf/html_to_pdf.hpp"

#include "logging/log.hpp"
#include "pdf/file_urls.hpp"
#include "pdf/stage_timer.hpp"
#include "pdf/temp_items.hpp"
#include "pdf/window_label.hpp"

#include <thread>

namespace velmora::pdf {

namespace {

constexpr WindowSize hidden_window_size { 800, 600 };

// Closes the hidden window on every way out once it was built; the success
// path closes it itself, with its stage line.
class CloseOnExit {
public:
    // Keeps references only, so the shell and the label must outlive this object; in
    // native_attempt the label is declared before it.
    CloseOnExit(PdfShell& shell, std::string const& label)
        : m_shell(shell)
        , m_label(label)
    {
    }
    ~CloseOnExit()
    {
        if (m_armed)
            m_shell.post_close(m_label);
    }
    void disarm() { m_armed = false; }

private:
    PdfShell& m_shell;
    std::string const& m_label;
    bool m_armed = true;
};

// The bytes go to a new file beside dest first, so a failed write does not leave a half-written
// dest.
Result<void, error::AppError> write_pdf(std::string const& dest, std::string const& bytes)
{
    auto file = TRY(create_beside(dest));
    TRY(write_whole(file.fd(), bytes));
    TRY(commit_beside(file, dest));
    return {};
}

} // namespace

Result<void, error::AppError> native_attempt(PdfShell& shell, std::string const& html, std::string const& dest, PdfOptions const& options)
{
    auto const total = StageTimer::start();
    auto const write_timer = StageTimer::start();
    // Deleted, then closed, on every way out from here.
    auto const page = TRY(create_temp_file(temp_folder(), "velmora-pdf-", ".html"));
    TRY(write_whole(page.fd(), html));
#ifdef _WIN32
    // Kept in a variable of its own because the view below points into it.
    auto const page_text = page.path().u8string();
    auto const url = windows_native_file_url(std::string_view(reinterpret_cast<char const*>(page_text.data()), page_text.size()));
#else
    auto const url = posix_file_url(page.path().native());
#endif
    if (!url)
        return error::AppError::other("bad temp URL: " + url.error().text);
    log_stage("write_temp_html", write_timer);

    auto const label = new_window_label();
    auto const build_timer = StageTimer::start();
    auto [reply, built] = one_shot<BuildOutcome>();
    // The sender moves into the shell. If it is dropped without an answer, the channel closes and
    // the wait below ends with Closed instead of hanging.
    auto const posted = shell.post_build(label, *url, hidden_window_size, std::move(reply));
    if (!posted)
        return error::AppError::other("main thread: " + posted.error());
    // From here a window may exist under the label, also when its page failed
    // to load; closing an absent label does nothing.
    CloseOnExit close_on_exit(shell, label);
    // This wait has no time limit, so the build must not depend on the calling thread going on.
    auto build_reply = built.wait();
    if (build_reply.kind != Received<BuildOutcome>::Kind::Value)
        return error::AppError::other("window builder dropped");
    // Two layers: the channel's optional value, then the build's own result, which may hold an
    // error.
    if (!*build_reply.value)
        return error::AppError::other("window build: " + build_reply.value->error());
    log_stage("build_hidden_window", build_timer);

    auto const layout_timer = StageTimer::start();
    std::this_thread::sleep_for(options.layout_pause);
    log_stage("layout_wait", layout_timer);

    // The window may have gone during the pause.
    if (!shell.find(label))
        return error::AppError::other("hidden render window missing");

    auto [sender, answer] = one_shot<PdfOutcome>();
    // Shared, so that the slot can live on in the shell after this function has returned on a
    // timeout.
    auto slot = std::make_shared<PdfResultSlot>(std::move(sender));
    auto const print_timer = StageTimer::start();
    if (auto started = shell.start_render(label, std::move(slot)); !started)
        return error::AppError::other("with_webview: " + started.error());
    // A late answer finds the receiver gone and is dropped.
    auto received = answer.wait_for(options.render_limit);
    // The limit covers the render alone, not the build or the pause.
    if (received.kind == Received<PdfOutcome>::Kind::TimedOut)
        return error::AppError::other("PDF render timed out");
    if (received.kind == Received<PdfOutcome>::Kind::Closed)
        return error::AppError::other("PDF callback dropped");
    if (!received.value->is_pdf())
        return error::AppError::other(received.value->error_text());
    // Refers into received, which lives until the function returns.
    auto const& bytes = received.value->bytes();
    if (!looks_like_pdf(bytes))
        return error::AppError::other("PDF render returned no PDF");
    log_stage("print_to_pdf", print_timer, bytes.size());

    auto const close_timer = StageTimer::start();
    // Disarmed before the explicit close, or the destructor would post a second one. The window is
    // closed before the PDF is written, so a slow or failing disk does not keep it open.
    close_on_exit.disarm();
    shell.post_close(label);
    log_stage("close_hidden_window", close_timer);

    TRY(write_pdf(dest, bytes));
    // Reached only on success; a failed attempt leaves no TOTAL line.
    log_stage("TOTAL", total);
    return {};
}

} // namespace velmora::pdf
