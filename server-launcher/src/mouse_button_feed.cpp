/*
 * Queues mouse button changes and passes them to ImGui at most one per button and call, so a press
 * and release queued together show up in two calls instead of cancelling out.
 */
#include "mouse_button_feed.hpp"

#include <algorithm>

namespace velmora::launcher {

void MouseButtonFeed::push(MouseButtonChange const& change)
{
    if (change.button < 0 || change.button >= button_count)
        return;
    m_down[static_cast<std::size_t>(change.button)] = change.down;
    m_queue.push_back(change);
}

// Follows the newest pushed change, which apply may not have delivered yet.
bool MouseButtonFeed::any_down() const
{
    return std::any_of(m_down.begin(), m_down.end(), [](bool down) { return down; });
}

// Returns true while changes remain for another call.
bool MouseButtonFeed::apply(ImGuiIO& io)
{
    std::array<bool, button_count> changed {};
    while (!m_queue.empty()) {
        auto const& change = m_queue.front();
        auto button = static_cast<std::size_t>(change.button);
        // Stopping here, not skipping ahead, keeps the order across buttons.
        if (changed[button])
            return true;
        changed[button] = true;
        io.MouseDown[button] = change.down;
        io.MousePos = change.position;
        m_queue.pop_front();
    }
    return false;
}

} // namespace velmora::launcher
