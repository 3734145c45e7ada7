// velmora.exe itself under Wine, with the SDK's real loader and no WebView2
// runtime installed (Wine has none): the message box says what to install,
// and the program ends with the fatal start-up status.
#include "velmora/test_support/wine_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace velmora {
namespace {

using namespace test::wine;

// Carries the wanted process id into the EnumWindows callback and the window back out; box stays
// null when no window matches.
struct Found {
    DWORD pid;
    HWND box = nullptr;
};

std::wstring text_of(HWND window)
{
    // GetWindowTextLengthW leaves out the terminating null, so one more character is reserved, and
    // the resize then cuts to the count really copied: the 20-character title "Velmora cannot
    // start" gets 21 places and ends up as 20.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Null means the process shows no box yet, so the test can call this again and again while the
// client is still starting.
HWND message_box_of(DWORD pid)
{
    Found found { pid };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& found = *reinterpret_cast<Found*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t type[64] {};
            GetClassNameW(window, type, 64);
            // "#32770" is the system's window class for dialogs, message boxes among them; the
            // process id keeps another program's dialog from matching.
            if (owner == found.pid && std::wstring(type) == L"#32770" && IsWindowVisible(window)) {
                found.box = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.box;
}

// The box's body: its static text controls, joined.
std::wstring body_of(HWND box)
{
    std::wstring body;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t type[64] {};
            GetClassNameW(child, type, 64);
            if (std::wstring(type) == L"Static")
                *reinterpret_cast<std::wstring*>(data) += text_of(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&body));
    return body;
}

TEST(RealLoader, WithoutARuntimeSaysWhatToInstallAndStops)
{
    // Twice: a second start meets the same state and says the same.
    for (int start = 0; start < 2; ++start) {
        auto const program = build_folder() / VELMORA_CLIENT_EXE;
        // CreateProcessW may write into the command line, so it needs a buffer of its own; the
        // quotes keep a path with spaces together as one argument.
        std::wstring command = L"\"" + program.native() + L"\"";
        STARTUPINFOW startup { sizeof(startup) };
        PROCESS_INFORMATION process {};
        ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        HWND box = nullptr;
        EXPECT_TRUE(wait_until([&] { return (box = message_box_of(process.dwProcessId)) != nullptr; }, std::chrono::seconds(60)));
        if (box) {
            EXPECT_EQ(text_of(box), L"Velmora cannot start");
            auto const body = body_of(box);
            EXPECT_NE(body.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos) << utf8(body);
            EXPECT_NE(body.find(L"Evergreen"), std::wstring::npos) << utf8(body);
            // Stands for a press of OK. It is posted, not sent, so the test does not block on the
            // other process.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        EXPECT_EQ(status, 101u);
        // After a wait that timed out the exit code reads STILL_ACTIVE; the client is ended here
        // so that it does not linger into the next start.
        if (status == STILL_ACTIVE)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace
} // namespace velmora
