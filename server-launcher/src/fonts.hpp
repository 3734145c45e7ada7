#pragma once
// The launcher's look and its text styles. ImGui 1.86 rasterises each size separately, so
// every style is its own font. DejaVu is embedded in the program: the status
// dots (U+25CF, U+25CB) are not in ImGui's built-in font.

struct ImFont;

namespace velmora::launcher {

struct LauncherFonts {
    ImFont* body = nullptr;
    ImFont* small = nullptr;
    ImFont* status_word = nullptr; // 15
    ImFont* status_dot = nullptr;  // 18
    ImFont* mono = nullptr;        // 12
};

// Adds the fonts to the current ImGui context's atlas (body first, so it is
// the default). Call before the atlas is built.
void load_launcher_fonts();

// Creates the ImGui context with the launcher's look: no imgui.ini (nothing
// of the window is kept between runs), the dark style with opaque windows
// (the shortcut offer floats over the log), and the fonts above.
void start_launcher_imgui();

// The fonts of the current run; all null before load_launcher_fonts.
LauncherFonts const& launcher_fonts();

} // namespace velmora::launcher
