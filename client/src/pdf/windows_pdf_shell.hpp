#pragma once
// The PdfShell over the window seam. It starts unbound (and then answers as
// the headless one does), is bound once the platform exists, and is unbound
// before the platform goes: unbinding answers every main-thread request still
// waiting (a build's reply goes unsent: "window builder dropped") and refuses
// later ones, so no task waits on a loop that has stopped.

#include "pdf/pdf_shell.hpp"
#include "platform/main_thread.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <map>
#include <mutex>

namespace velmora::pdf {

class WindowsPdfShell final : public PdfShell {
public:
    explicit WindowsPdfShell(platform::MainThread& main_thread);
    ~WindowsPdfShell() override;

    void bind(platform::Windows& windows);
    void unbind();

    Result<void, std::string> post_build(std::string const& label, std::string const& url, WindowSize size, OneShotSender<BuildOutcome> reply) override;
    bool find(std::string const& label) override;
    Result<void, std::string> start_render(std::string const& label, std::shared_ptr<PdfResultSlot> slot) override;
    void post_close(std::string const& label) override;

private:
    // Runs `job` on the main thread with the bound windows and waits for its
    // answer; nothing when unbound, or unbound before the job ran.
    template<class T>
    std::optional<T> on_main_thread(std::function<T(platform::Windows&)> job);

    platform::MainThread& m_main_thread;
    std::mutex m_lock;
    platform::Windows* m_windows = nullptr; // guarded by m_lock
    std::uint64_t m_next_request = 0;
    // Whatever a posted job would answer through, by request; unbinding drops them all.
    std::map<std::uint64_t, std::shared_ptr<void>> m_pending;
};

} // namespace velmora::pdf
