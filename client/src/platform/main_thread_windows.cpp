// The main thread on Windows: the thread's own message loop, which also runs
// the windows and the web views' callbacks. Jobs wait in a queue and a
// message to a message-only window wakes the loop to run them.
#include "platform/main_thread.hpp"

#include <windows.h>

#include <deque>
#include <mutex>

namespace velmora::platform {

namespace {

constexpr UINT run_jobs_message = WM_APP + 1;
constexpr UINT quit_message = WM_APP + 2;
constexpr wchar_t window_class[] = L"VelmoraMainThread";

MainThread* console_target = nullptr;

// MainThread::Loop is a private type, so the free window procedure works through this base
// instead.
struct LoopState {
    HWND window = nullptr;
    std::mutex lock;
    std::deque<std::function<void()>> jobs; // guarded by lock
    bool quit = false;                      // main thread only
};

} // namespace

struct MainThread::Loop : LoopState { };

namespace {

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null while CreateWindowExW sends its first messages and again once the destructor has
    // cleared it; those messages fall through to DefWindowProcW.
    auto* loop = reinterpret_cast<LoopState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop && message == run_jobs_message) {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard guard(loop->lock);
            // Takes the whole queue under the lock and runs it outside, so a job may call post()
            // without deadlock; its new job waits for the next message. After two quick posts the
            // first message may run both jobs, and the second then finds an empty queue.
            ready.swap(loop->jobs);
        }
        for (auto& job : ready) {
            // Turns true in mid-batch only when a job pumps messages itself; the rest of the batch
            // is then destroyed unrun.
            if (loop->quit)
                break;
            job();
        }
        return 0;
    }
    if (loop && message == quit_message) {
        loop->quit = true;
        // The flag stops run(); WM_QUIT also reaches a nested message loop that a job may be
        // running, which does not look at the flag.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        // Windows calls this handler on a thread of its own, so it does no more than quit(), which
        // posts a message.
        if (console_target)
            console_target->quit();
        return TRUE;
    }
    return FALSE;
}

} // namespace

MainThread::MainThread()
    : m_thread(std::this_thread::get_id())
    , m_loop(new Loop)
{
    WNDCLASSEXW type { sizeof(type) };
    type.lpfnWndProc = on_message;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = window_class;
    RegisterClassExW(&type);
    m_loop->window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    // Stored as LoopState*, the exact type on_message casts back to.
    SetWindowLongPtrW(m_loop->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<LoopState*>(m_loop)));
}

MainThread::~MainThread()
{
    *m_alive = false;
    if (console_target == this) {
        SetConsoleCtrlHandler(on_console_event, FALSE);
        console_target = nullptr;
    }
    // Cleared before DestroyWindow, whose messages still pass through on_message.
    SetWindowLongPtrW(m_loop->window, GWLP_USERDATA, 0);
    DestroyWindow(m_loop->window);
    delete m_loop;
}

void MainThread::post(std::function<void()> job)
{
    auto alive = m_alive;
    {
        std::lock_guard guard(m_loop->lock);
        m_loop->jobs.push_back([alive, job = std::move(job)] {
            if (*alive)
                job();
        });
    }
    // Sent after the job is queued and the lock released, so the woken loop finds the job and need
    // not wait for the lock.
    PostMessageW(m_loop->window, run_jobs_message, 0, 0);
}

void MainThread::run()
{
    m_loop->quit = false;
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so the comparison ends the loop on both.
    while (!m_loop->quit && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // A WM_QUIT from elsewhere (the main window's end) ends the loop too.
    m_loop->quit = true;
}

void MainThread::quit()
{
    PostMessageW(m_loop->window, quit_message, 0, 0);
}

void MainThread::quit_on_termination_signals()
{
    // Set before the handler is installed, so that the first event finds a target.
    console_target = this;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace velmora::platform
