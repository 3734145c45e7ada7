#pragma once
// Mouse buttons as the window system reports them, handed to Dear ImGui at
// most one change per button per frame. ImGui 1.86 reads a button as a state
// sampled once per frame, so a press and its release that both arrive
// between two frames (a touchpad tap, a click through remote desktop) were
// never seen down at all and the button under them did nothing. Here the
// release waits for the next frame instead, as the input queue of later
// ImGui versions does ("input trickling").

#include <imgui.h>

#include <array>
#include <deque>

namespace velmora::launcher {

struct MouseButtonChange {
    int button = 0; // ImGui's numbering: 0 left, 1 right, 2 middle, 3 and 4 the extra ones
    bool down = false;
    // Where it happened, in the window's client coordinates.
    ImVec2 position;
};

class MouseButtonFeed {
public:
    // Queues a change as it arrived; a button outside 0..4 is ignored.
    void push(MouseButtonChange const& change);

    // Whether any button is down after the changes pushed so far (the
    // window holds the mouse capture while one is).
    bool any_down() const;

    // Hands the queued changes to `io` in their order of arrival, and stops
    // before the second change of any one button: that one and all after it
    // wait for the next frame. Each change handed over also puts the mouse
    // where it happened, so a deferred release still lands on the button
    // that was pressed. Call between the platform backend's NewFrame and
    // ImGui::NewFrame. Returns whether changes wait: the next frame should
    // then come at once.
    bool apply(ImGuiIO& io);

private:
    static constexpr int button_count = 5;
    std::deque<MouseButtonChange> m_queue;
    std::array<bool, button_count> m_down {};
};

} // namespace velmora::launcher
