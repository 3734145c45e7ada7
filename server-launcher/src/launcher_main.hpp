#pragma once
// The launcher's start-up: one copy per user, settings, the server program,
// the tray icon, the window icon, then the window loop until "Quit".

#include "launcher_app.hpp"
#include "platform/platform.hpp"
#include "platform/tray.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::launcher {

inline constexpr int exit_status_normal = 0;
inline constexpr int exit_status_loop_error = 1;
inline constexpr int exit_status_fatal = 101;

inline constexpr char const* single_instance_name = "velmora-server-launcher-v1";
inline constexpr char const* window_title = "Velmora Server";
// What a second copy says after asking the running one to show its window:
// that copy answered "shown tray" (its icon is in a tray), "shown" (no tray:
// the window is all there is), or nothing at all.
inline constexpr char const* already_running_tray_text
    = "Velmora Server is already running.\nIts window has been brought to the front;\nits icon is in the system tray.";
inline constexpr char const* already_running_window_text = "Velmora Server is already running.\nIts window has been brought to the front.";
inline constexpr char const* already_running_unanswered_text
    = "Velmora Server is already running, but it did not answer.\nLook for its window on the screen or in the taskbar.";
// What a second copy says on Windows, where it does not contact the running one.
inline constexpr char const* already_running_windows_text
    = "Velmora Server is already running. Look for its icon in the\nsystem tray (bottom-right corner of the screen).";
// How long a second copy waits for the running one to answer, and how long
// the running one waits for its window thread to have shown the window.
// The running copy may itself be starting still (its tray, its window).
inline constexpr std::chrono::milliseconds show_request_limit { 10'000 };
inline constexpr std::chrono::milliseconds show_answer_limit { 2000 };

// The information box text for the running copy's answer (nullopt: none).
char const* already_running_text(std::optional<std::string> const& answer);

// Where the server program may sit, relative to the launcher's folder, in
// the order searched. Release builds look beside the launcher only; the
// development build trees are searched in debug builds alone.
std::vector<std::string> server_exe_candidates();

// The first candidate joined to `folder` (as written: not normalised) at
// which the file system has an entry of any kind.
std::optional<std::filesystem::path> find_server_exe_in(std::filesystem::path const& folder, std::vector<std::string> const& candidates);

// find_server_exe_in the running launcher's folder; nullopt when that is unknown.
std::optional<std::filesystem::path> find_server_exe();

struct BuiltTray {
    platform::TrayIcon icon;
    TrayMenuIds ids;
};

// The icon with its seven-entry menu and tooltip "Velmora Server".
platform::Result<BuiltTray> build_tray();

// An embedded PNG as 8-bit RGBA; the error is the decoder's.
platform::Result<platform::RgbaImage> decode_png(std::span<std::uint8_t const> png);

// The whole start-up; gives the process exit status.
int launcher_main();

} // namespace velmora::launcher
