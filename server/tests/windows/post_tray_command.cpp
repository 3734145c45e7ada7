// Posts one of the launcher's tray menu commands (WM_COMMAND with the menu
// position, 1–7) to its hidden tray window, as a click on the menu does:
//   velmora_post_tray_command.exe <position>
// Exits 0 once posted, 1 when no launcher's tray window exists.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HWND tray = ::FindWindowW(L"VelmoraTrayWindow", nullptr);
    if (tray == nullptr)
        return 1;
    return ::PostMessageW(tray, WM_COMMAND, static_cast<WPARAM>(std::wcstol(argv[1], nullptr, 10)), 0) ? 0 : 1;
}
