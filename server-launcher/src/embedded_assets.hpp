#pragma once
// Files built into the program (see embedded_assets.cpp.in), so the launcher
// needs nothing beside itself at run time.

#include <cstdint>
#include <span>

namespace velmora::launcher {

// 128 × 128 RGBA PNG: tray and window icon.
std::span<std::uint8_t const> embedded_icon_png();
std::span<std::uint8_t const> embedded_sans_font();
std::span<std::uint8_t const> embedded_mono_font();

} // namespace velmora::launcher
