#pragma once
// The texts and colours of the launcher panel, apart from drawing so they
// can be checked without a window.

#include "velmora/common/version.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace velmora::launcher {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(Rgb const&) const = default;
};

inline constexpr Rgb running_colour { 60, 200, 120 };
inline constexpr Rgb stopped_colour { 220, 90, 90 };
inline constexpr Rgb idle_colour { 150, 150, 150 };
inline constexpr Rgb flash_colour { 120, 160, 220 };
inline constexpr Rgb muted_colour { 160, 160, 160 };

inline constexpr char const* launcher_version_text = "velmora-server-launcher v" VELMORA_PRODUCT_VERSION;
inline constexpr std::chrono::seconds flash_duration { 5 };

struct StatusView {
    std::string dot; // "●" or "○"
    std::string word;
    Rgb colour;
};

StatusView status_view(bool running, std::optional<std::int32_t> exit_code);

// "mm:ss" under an hour, "hh:mm:ss" from then on; hours are unbounded.
std::string uptime_text(std::chrono::seconds elapsed);

// The log as one text: lines joined by "\n", no line end after the last.
std::string join_log(std::deque<std::string> const& lines);

// Shown for the first five whole seconds.
bool flash_visible(std::chrono::steady_clock::duration age);

} // namespace velmora::launcher
