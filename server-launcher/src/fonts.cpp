#include "fonts.hpp"

#include "embedded_assets.hpp"

#include <imgui.h>

namespace velmora::launcher {

namespace {

LauncherFonts g_fonts;

// Latin text, general punctuation and the two status dots. Without U+FFFD
// in the atlas ImGui draws '?' for anything else (an ESC of a colour code).
constexpr ImWchar text_ranges[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x25CB, 0x25CB, 0x25CF, 0x25CF, 0,
};

ImFont* add_font(std::span<std::uint8_t const> data, float size)
{
    ImFontConfig config;
    // The bytes live in the program image; the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
        const_cast<std::uint8_t*>(data.data()), static_cast<int>(data.size()), size, &config, text_ranges);
}

} // namespace

void load_launcher_fonts()
{
    auto sans = embedded_sans_font();
    g_fonts.body = add_font(sans, 15.0f);
    g_fonts.small = add_font(sans, 12.5f);
    g_fonts.status_word = add_font(sans, 15.0f);
    g_fonts.status_dot = add_font(sans, 18.0f);
    g_fonts.mono = add_font(embedded_mono_font(), 12.0f);
}

void start_launcher_imgui()
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = 1.0f;
    load_launcher_fonts();
}

LauncherFonts const& launcher_fonts()
{
    return g_fonts;
}

} // namespace velmora::launcher
