#pragma once
// Windows Explorer for the log folder: started by its absolute path in the
// Windows folder, never through a program search that looks in the
// client's own folder first, with the log folder as its only argument.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pdf::windows {

// The Windows folder (GetWindowsDirectoryW) + "\explorer.exe".
std::string explorer_path(std::string_view windows_folder);
// The folder as the only argument: forward slashes turned into backslashes,
// trailing separators dropped (a drive root keeps its one).
std::vector<std::string> explorer_argument(std::string_view folder);

} // namespace velmora::pdf::windows
