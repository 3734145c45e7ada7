#pragma once
// UTF-8 in the client, UTF-16 at the Windows API (Windows build only).

#include "velmora/common/wide_text_windows.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::pdf::windows {

inline std::wstring wide(std::string_view utf8) { return wide_from_utf8(utf8); }
inline std::string utf8(std::wstring_view text) { return utf8_from_wide(text); }
// A path from UTF-8 text (std::filesystem would read it in the ANSI code page).
std::filesystem::path utf8_path(std::string_view utf8);
// GetLastError() as an error code of the system category.
std::error_code last_error();

} // namespace velmora::pdf::windows
