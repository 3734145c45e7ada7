#pragma once
// The client's main thread: the thread that runs GLib's default main
// context. The headless loop (before a window exists, and in the test
// harness) and the window's event loop are this same loop, so a job posted
// here runs beside window events in the order posted.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace velmora::platform {

class MainThread {
public:
    // The calling thread becomes the main thread.
    MainThread();
    ~MainThread();
    MainThread(MainThread const&) = delete;
    MainThread& operator=(MainThread const&) = delete;

    // Any thread: queues `job` to run on the main thread during run(). A job
    // still queued when this object goes never runs: it would act on objects
    // gone with it, under whichever loop runs the default context next.
    void post(std::function<void()> job);
    // Main thread: runs jobs and events until quit().
    void run();
    // Any thread: makes run() return once the current job is done.
    void quit();
    // Main thread, before run(): SIGINT and SIGTERM call quit().
    void quit_on_termination_signals();

    bool on_main_thread() const { return std::this_thread::get_id() == m_thread; }
    std::thread::id thread_id() const { return m_thread; }

private:
    std::thread::id const m_thread;
    struct Loop;
    Loop* m_loop;
    // Shared with every queued job; false once this object is gone.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace velmora::platform
