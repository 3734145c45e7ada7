// velmora.exe: the Windows desktop client, the same start-up as on Linux
// with the WebView2 backend.
#include "app/run.hpp"
#include "backend/windows/win_platform.hpp"

#include <objbase.h>
#include <windows.h>

int main()
{
    // Sharp text on scaled displays: the window's sizes are logical pixels.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // WebView2 and the shell's dialogs live in a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    velmora::platform::windows::WinBackend backend;
    int const status = velmora::run({ .backend = backend, .packed = velmora::shell::packed_interface() });
    CoUninitialize();
    return status;
}
