// Opening a file or folder on Windows: a folder goes to Explorer from the
// Windows folder (never one found first beside the client) as its only
// argument; anything else to the shell's "open" verb (ShellExecuteExW), which
// starts the program registered for the file's type without waiting for it.
#include "platform/launcher.hpp"

#include "pdf/windows/command_line.hpp"
#include "pdf/windows/explorer.hpp"
#include "pdf/windows/win_text.hpp"
#include "text/os_error.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fstream>

namespace velmora::platform {

namespace {

std::string last_error_text()
{
    return text::os_error_text(pdf::windows::last_error());
}

Result<void, std::string> start_explorer(std::string const& folder)
{
    wchar_t windows_folder[MAX_PATH];
    UINT length = ::GetWindowsDirectoryW(windows_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return last_error_text();
    std::string program = pdf::windows::explorer_path(pdf::windows::utf8(std::wstring_view(windows_folder, length)));
    std::wstring line = pdf::windows::wide(pdf::windows::command_line(program, pdf::windows::explorer_argument(folder)));
    STARTUPINFOW startup { sizeof startup };
    PROCESS_INFORMATION info {};
    if (!::CreateProcessW(pdf::windows::wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return last_error_text();
    // Not waited for; Explorer's exit code never matters.
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

} // namespace

Result<void, std::string> DesktopLauncher::open(std::string const& target)
{
    std::wstring wide_target = pdf::windows::wide(target);
    DWORD attributes = ::GetFileAttributesW(wide_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return start_explorer(target);
    SHELLEXECUTEINFOW execute {};
    execute.cbSize = sizeof execute;
    // No message box of the shell's own: the failure goes back to the interface.
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = wide_target.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&execute))
        return last_error_text();
    return {};
}

} // namespace velmora::platform
