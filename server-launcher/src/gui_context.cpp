#include "window_loop.hpp"

namespace velmora::launcher {

using namespace std::chrono_literals;

GuiContext::GuiContext(std::function<void()> wake)
    : m_schedule(std::make_shared<Schedule>())
{
    m_schedule->wake = std::move(wake);
}

void GuiContext::request_repaint() const
{
    request_repaint_after(0ms);
}

void GuiContext::request_repaint_after(std::chrono::milliseconds delay) const
{
    auto when = Clock::now() + delay;
    {
        std::lock_guard lock(m_schedule->mutex);
        ++m_schedule->requests;
        if (m_schedule->next_frame && *m_schedule->next_frame <= when)
            return;
        m_schedule->next_frame = when;
    }
    // A later frame needs no wake: the window thread asks for those itself,
    // right before the loop computes its wait. Waking for them would turn
    // every frame's own request into a busy loop.
    if (delay.count() <= 0 && m_schedule->wake)
        m_schedule->wake();
}

std::optional<GuiContext::Clock::time_point> GuiContext::take_next_frame() const
{
    std::lock_guard lock(m_schedule->mutex);
    return std::exchange(m_schedule->next_frame, std::nullopt);
}

std::size_t GuiContext::request_count() const
{
    std::lock_guard lock(m_schedule->mutex);
    return m_schedule->requests;
}

} // namespace velmora::launcher
