#pragma once
// UTF-8 in the client, UTF-16 at the Windows API (Windows build only).

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::pdf::windows {

std::wstring wide(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string utf8(std::wstring_view text);
// A path from UTF-8 text (std::filesystem would read it in the ANSI code page).
std::filesystem::path utf8_path(std::string_view utf8);
// GetLastError() as an error code of the system category.
std::error_code last_error();

} // namespace velmora::pdf::windows
