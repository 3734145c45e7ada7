/*
 * Carries PDF window requests from other threads to the main thread, where the posted jobs use the
 * bound windows. A request with an answer parks its sender in m_pending under a fresh number, and
 * the posted job takes it out and answers through it. unbind() empties the same map, so whichever
 * reaches an entry first under m_lock decides between an answer and a closed channel. find() and
 * start_render() block for the answer, while post_build() and post_close() return once the job is
 * posted. A separate stateless shell gives fixed refusals instead.
 */
#include "pdf/windows_pdf_shell.hpp"

namespace velmora::pdf {

namespace {

constexpr char const* loop_stopped = "the window loop is not running";

class HeadlessPdfShell final : public PdfShell {
public:
    Result<void, std::string> post_build(std::string const&, std::string const&, WindowSize, OneShotSender<BuildOutcome> reply) override
    {
        // The post itself counts as accepted; the failure travels through the reply, as a failed
        // build's would.
        std::move(reply).send(BuildOutcome(std::string("no web view in this process")));
        return {};
    }
    bool find(std::string const&) override { return false; }
    Result<void, std::string> start_render(std::string const&, std::shared_ptr<PdfResultSlot>) override { return std::string("no web view in this process"); }
    void post_close(std::string const&) override { }
};

} // namespace

PdfShell& headless_pdf_shell()
{
    static HeadlessPdfShell shell;
    return shell;
}

WindowsPdfShell::WindowsPdfShell(platform::MainThread& main_thread)
    : m_main_thread(main_thread)
{
}

WindowsPdfShell::~WindowsPdfShell()
{
    unbind();
}

void WindowsPdfShell::bind(platform::Windows& windows)
{
    std::lock_guard guard(m_lock);
    m_windows = &windows;
}

void WindowsPdfShell::unbind()
{
    std::map<std::uint64_t, std::shared_ptr<void>> pending;
    {
        std::lock_guard guard(m_lock);
        m_windows = nullptr;
        // Swapping moves the senders out under the lock but leaves their destruction until after
        // it is released.
        pending.swap(m_pending);
    }
    // The senders go here: every waiting task wakes to a closed channel.
}

template<class T>
std::optional<T> WindowsPdfShell::on_main_thread(std::function<T(platform::Windows&)> job)
{
    auto [sender, receiver] = one_shot<T>();
    std::uint64_t id = 0;
    {
        // The check for bound windows and the insertion share one hold of the lock, so unbind()
        // cannot run between them and miss this sender. Posting comes afterwards, so the job
        // cannot look for an entry that is not there yet.
        std::lock_guard guard(m_lock);
        if (!m_windows)
            return std::nullopt;
        id = m_next_request++;
        // shared_ptr<void> lets one map hold senders of different types and still destroy each
        // correctly; the job casts back to the same T.
        m_pending.emplace(id, std::make_shared<OneShotSender<T>>(std::move(sender)));
    }
    m_main_thread.post([this, id, job = std::move(job)] {
        std::shared_ptr<void> taken;
        platform::Windows* windows = nullptr;
        {
            std::lock_guard guard(m_lock);
            auto const found = m_pending.find(id);
            if (found == m_pending.end())
                return;
            taken = std::move(found->second);
            m_pending.erase(found);
            windows = m_windows;
        }
        // Runs without m_lock, so a slow job does not hold up other threads' requests.
        if (windows)
            std::move(*std::static_pointer_cast<OneShotSender<T>>(taken)).send(job(*windows));
    });
    auto received = receiver.wait();
    if (received.kind != Received<T>::Kind::Value)
        return std::nullopt;
    return std::move(received.value);
}

Result<void, std::string> WindowsPdfShell::post_build(std::string const& label, std::string const& url, WindowSize size, OneShotSender<BuildOutcome> reply)
{
    std::uint64_t id = 0;
    {
        std::lock_guard guard(m_lock);
        if (!m_windows)
            return std::string(loop_stopped);
        id = m_next_request++;
        m_pending.emplace(id, std::make_shared<OneShotSender<BuildOutcome>>(std::move(reply)));
    }
    m_main_thread.post([this, id, label, url, size] {
        std::shared_ptr<OneShotSender<BuildOutcome>> sender;
        platform::Windows* windows = nullptr;
        {
            std::lock_guard guard(m_lock);
            auto const found = m_pending.find(id);
            if (found == m_pending.end())
                return;
            sender = std::static_pointer_cast<OneShotSender<BuildOutcome>>(std::move(found->second));
            m_pending.erase(found);
            windows = m_windows;
        }
        if (!windows)
            return;
        // The reply travels with the window until its page has loaded; if the
        // window goes first, the sender goes unsent with it.
        windows->build_hidden_window(label, url, size.width, size.height, [sender](BuildOutcome outcome) { std::move(*sender).send(std::move(outcome)); });
    });
    return {};
}

bool WindowsPdfShell::find(std::string const& label)
{
    return on_main_thread<bool>([label](platform::Windows& windows) { return windows.find(label); }).value_or(false);
}

Result<void, std::string> WindowsPdfShell::start_render(std::string const& label, std::shared_ptr<PdfResultSlot> slot)
{
    // The result has two layers: an empty optional means the job gave no answer because the shell
    // was unbound, while false means with_webview() did not find the label.
    auto const ran = on_main_thread<bool>([label, slot](platform::Windows& windows) {
        return windows.with_webview(label, [&](platform::NativeWebView* view) { windows.render_pdf(view, slot); });
    });
    if (!ran)
        return std::string(loop_stopped);
    if (!*ran)
        return "no window is labelled " + label;
    // Success only says that the render was handed over; its result comes through the slot.
    return {};
}

void WindowsPdfShell::post_close(std::string const& label)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_windows)
            return;
    }
    m_main_thread.post([this, label] {
        platform::Windows* windows = nullptr;
        {
            // Read again here, since unbind() may have run after the check above. Nobody waits for
            // a close, so it needs no entry in m_pending.
            std::lock_guard guard(m_lock);
            windows = m_windows;
        }
        if (windows && windows->find(label))
            windows->close(label);
    });
}

} // namespace velmora::pdf
