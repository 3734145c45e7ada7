// A stand-in for velmora-server.exe in the Windows tests: a console program
// that says what it was given and then behaves as VELMORA_STAND_IN_MODE asks.
//   exit:N     prints its lines to both streams, then exits with N
//   graceful   prints "up", runs until Ctrl+C, then prints "bye" and exits 0
//   stubborn   prints "up" and ignores Ctrl+C: only termination ends it
//   shortcut   as PowerShell with the launcher's shortcut script: writes a
//              file at the path given to CreateShortcut('…'), then exits 0
// With --data-dir D, where D is a folder, it also writes its arguments one per
// line to D\stand-in-args.txt, and "stopped" to D\stand-in-stopped.txt on Ctrl+C.
#include "velmora/test_support/wine_stand_in.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using velmora::test::wine::utf8;

std::wstring g_data_dir;

// Written beside and then moved into place: the tests wait for the file to
// appear and read it at once, so it must never be seen half written.
void write_text(std::wstring const& path, std::string const& text)
{
    std::wstring const partial = path + L".partial";
    HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    ::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL WINAPI on_ctrl_c(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    if (!g_data_dir.empty())
        write_text(g_data_dir + L"\\stand-in-stopped.txt", "stopped\n");
    std::printf("bye\n");
    std::fflush(stdout);
    ::ExitProcess(0);
}

// The path inside CreateShortcut('…') of the script argument, its doubled
// apostrophes made single again.
std::wstring shortcut_path(std::vector<std::wstring> const& args)
{
    std::wstring const opening = L"CreateShortcut('";
    for (auto const& arg : args) {
        auto start = arg.find(opening);
        if (start == std::wstring::npos)
            continue;
        std::wstring path;
        for (auto at = start + opening.size(); at < arg.size(); ++at) {
            if (arg[at] == L'\'') {
                if (at + 1 < arg.size() && arg[at + 1] == L'\'') {
                    path += L'\'';
                    ++at;
                    continue;
                }
                return path;
            }
            path += arg[at];
        }
    }
    return {};
}

} // namespace

int main()
{
    // Byte for byte: the line ends below are the ones the launcher reads.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    auto const args = velmora::test::wine::stand_in_arguments();
    std::string recorded;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::printf("arg<%s>\n", utf8(args[i]).c_str());
        recorded += utf8(args[i]) + "\n";
        if (args[i] == L"--data-dir" && i + 1 < args.size())
            g_data_dir = args[i + 1];
    }
    DWORD attributes = g_data_dir.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(g_data_dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        write_text(g_data_dir + L"\\stand-in-args.txt", recorded);
    else
        g_data_dir.clear();

    char const* mode_value = std::getenv("VELMORA_STAND_IN_MODE");
    std::string mode = mode_value != nullptr ? mode_value : "graceful";
    if (mode.rfind("exit:", 0) == 0) {
        std::printf("crlf line\r\n");
        std::fflush(stdout);
        std::fprintf(stderr, "err line\n");
        std::fflush(stderr);
        std::printf("last line without end");
        std::fflush(stdout);
        return static_cast<int>(std::stoul(mode.substr(5)));
    }
    if (mode == "shortcut") {
        std::wstring link = shortcut_path(args);
        if (link.empty())
            return 4;
        write_text(link, "shell link\n");
        return 0;
    }
    if (mode == "stubborn")
        ::SetConsoleCtrlHandler(nullptr, TRUE);
    else
        ::SetConsoleCtrlHandler(on_ctrl_c, TRUE);
    std::printf("up\n");
    std::fflush(stdout);
    for (;;)
        ::Sleep(50);
}
