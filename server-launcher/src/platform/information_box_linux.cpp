// The information box: Linux has no MessageBoxW, so the text goes to
// standard error (where a terminal or the journal keeps it) and a small
// window of the launcher's own toolkit shows it until OK or close.
#include "platform/platform.hpp"
#include "window_loop.hpp"

#include <imgui.h>

#include <cstdio>

namespace velmora::launcher::platform {

namespace {

constexpr std::chrono::milliseconds frame_interval { 200 };

class InformationBox final : public WindowApp {
public:
    explicit InformationBox(std::string text)
        : m_text(std::move(text))
    {
    }

    void update(GuiContext const& gui, WindowCommands& window) override
    {
        // The toolkit lays a new window out in its first frame and draws it
        // in a later one; without further frames the box stayed blank.
        gui.request_repaint_after(frame_interval);
        ImGui::SetNextWindowPos({ 0, 0 });
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##information", nullptr,
            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted(m_text.c_str());
        ImGui::Spacing();
        if (ImGui::Button("OK", { 80, 28 }) || ImGui::IsKeyPressed(ImGuiKey_Enter) || ImGui::IsKeyPressed(ImGuiKey_Escape))
            window.close();
        ImGui::End();
    }

private:
    std::string m_text;
};

} // namespace

void show_information_box(std::string const& caption, std::string const& text)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    WindowOptions options { .title = caption, .width = 480, .height = 110, .min_width = 480, .min_height = 110, .icon = {} };
    // Without a display the text on standard error is all there is.
    (void)run_window_loop(options, [&](GuiContext const&) { return std::make_unique<InformationBox>(text); });
}

} // namespace velmora::launcher::platform
