/*
 * Wraps a GLib main loop on the default context. Posted jobs become idle sources of that context,
 * so run() works them off among its other events until quit() or a signal source stops the loop.
 * Each job holds the shared alive flag, which the destructor clears, so a job dispatched after
 * that is dropped uncalled.
 */
#include "platform/main_thread.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace velmora::platform {

struct MainThread::Loop {
    GMainLoop* loop;
    // 0 marks a source that was not installed; the destructor skips it, since g_source_remove
    // needs a real id.
    guint signal_sources[2] {};
};

MainThread::MainThread()
    : m_thread(std::this_thread::get_id())
    , m_loop(new Loop { g_main_loop_new(nullptr, FALSE) })
{
}

MainThread::~MainThread()
{
    *m_alive = false;
    for (auto source : m_loop->signal_sources) {
        if (source != 0)
            g_source_remove(source);
    }
    g_main_loop_unref(m_loop->loop);
    delete m_loop;
}

void MainThread::post(std::function<void()> job)
{
    // g_idle_add_full is safe from any thread and wakes the default context.
    struct Queued {
        std::shared_ptr<std::atomic<bool>> alive;
        std::function<void()> job;
    };
    auto* queued = new Queued { m_alive, std::move(job) };
    // G_PRIORITY_DEFAULT instead of the lower idle priority keeps jobs in turn with ordinary
    // events, not behind them.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& queued = *static_cast<Queued*>(data);
            if (*queued.alive)
                queued.job();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<Queued*>(data); });
}

void MainThread::run()
{
    g_main_loop_run(m_loop->loop);
}

void MainThread::quit()
{
    g_main_loop_quit(m_loop->loop);
}

void MainThread::quit_on_termination_signals()
{
    int const signals[] = { SIGINT, SIGTERM };
    for (std::size_t i = 0; i < 2; ++i) {
        m_loop->signal_sources[i] = g_unix_signal_add(
            signals[i],
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                // Stays installed, so the stored id is still valid when the destructor removes it.
                return G_SOURCE_CONTINUE;
            },
            m_loop->loop);
    }
}

} // namespace velmora::platform
