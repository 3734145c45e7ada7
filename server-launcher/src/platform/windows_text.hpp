#pragma once
// Helpers of the Windows platform layer: UTF-8 in the launcher, UTF-16 at
// the Windows API.

#include "platform/tray.hpp"

#include "velmora/common/wide_text_windows.hpp"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launcher::platform {

inline std::wstring wide_text(std::string_view utf8) { return wide_from_utf8(utf8); }
inline std::string utf8_text(std::wstring_view wide) { return utf8_from_wide(wide); }
// os_error_text of GetLastError().
std::string last_error_text();
// An environment variable as a native path; nullopt only when it is unset.
std::optional<std::filesystem::path> environment_path(char const* name);
// A program by bare name (".exe" added when it has no extension) in the
// launcher's folder, the system folder, the Windows folder and the folders
// on PATH, in this order; never the current folder.
std::optional<std::filesystem::path> find_program(std::wstring name);

// An icon of the image (32-bit with alpha); nullptr on failure.
HICON make_icon(RgbaImage const& image);

// The end of the desktop session (logoff, shutdown). Windows sends
// WM_ENDSESSION to every top-level window, the hidden tray window too, and
// may end the process once one of them has returned from it: each of the
// launcher's windows calls end_session, which runs the handler the window
// loop set and returns when it has. Window thread only.
void set_session_end_handler(std::function<void()> handler);
void end_session();

} // namespace velmora::launcher::platform
