/*
 * Forms the path and the argument for starting Explorer, both from folders brought to one form
 * with backslashes and no needless trailing ones.
 */
#include "pdf/windows/explorer.hpp"

#include <algorithm>

namespace velmora::pdf::windows {

namespace {

std::string without_trailing_separators(std::string_view path)
{
    std::string folder(path);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // "C:\" stays: "C:" alone names the drive's current folder.
    while (folder.size() > 1 && folder.back() == '\\' && !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    return folder;
}

} // namespace

std::string explorer_path(std::string_view windows_folder)
{
    auto folder = without_trailing_separators(windows_folder);
    // "C:/Windows/" arrives here as "C:\Windows" and gets its separator back; a drive root still
    // has one and must not get a second.
    if (!folder.ends_with('\\'))
        folder.push_back('\\');
    return folder + "explorer.exe";
}

std::vector<std::string> explorer_argument(std::string_view folder)
{
    return { without_trailing_separators(folder) };
}

} // namespace velmora::pdf::windows
