// The body of the "Set up shortcut?" window. Either answer writes the
// marker, so the offer does not come back; a failed shortcut is reported
// and not offered again.
#include "launcher_app.hpp"
#include "shortcut.hpp"

#include <imgui.h>

namespace velmora::launcher {

void shortcut_offer_window(LauncherApp& app)
{
    ImGui::TextUnformatted("Add a 'Velmora Server' shortcut to your Desktop\nso you can launch this window with one click?");
    ImGui::Dummy({ 0, 8 });
    if (ImGui::Button("Yes, create shortcut")) {
        auto created = create_desktop_shortcut();
        app.set_flash(created ? std::string("Desktop shortcut created.") : "Shortcut failed: " + created.error());
        mark_shortcut_offered();
        app.end_shortcut_offer();
    }
    ImGui::SameLine();
    if (ImGui::Button("No thanks")) {
        mark_shortcut_offered();
        app.end_shortcut_offer();
    }
}

} // namespace velmora::launcher
