// The launcher's Windows layer, run under Wine: the server child with its
// pipes, exit codes and stop; the folders; the single-instance box and the
// tray menu of the real program. The stand-in server and the launcher are
// siblings of this program in the build folder.
#include "launcher_config.hpp"
#include "launcher_main.hpp"
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"
#include "server_control.hpp"
#include "shortcut.hpp"
#include "velmora/test_support/wine_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace test::wine;

fs::path stand_in_server()
{
    return build_folder() / L"velmora_stand_in_server.exe";
}

std::vector<std::string> log_lines(ServerProcessState& state)
{
    std::lock_guard lock(state.mutex);
    return { state.log.begin(), state.log.end() };
}

bool log_has(ServerProcessState& state, std::string const& needle)
{
    auto lines = log_lines(state);
    return std::any_of(lines.begin(), lines.end(), [&](auto const& line) { return line.find(needle) != std::string::npos; });
}

std::optional<std::int32_t> exit_code(ServerProcessState& state)
{
    std::lock_guard lock(state.mutex);
    return state.exit_code;
}

//---- the server child ----

class ServerChildTest : public ::testing::Test {
protected:
    ServerController controller(std::chrono::milliseconds stop_limit = graceful_stop_limit)
    {
        auto state = std::make_shared<ServerProcessState>();
        state->stop_limit = stop_limit;
        return ServerController(state, ServerCommand { stand_in_server(), temp.path() / L"data dir", "127.0.0.1:0" });
    }
    TempDir temp;
    GuiContext gui { [] { } };
};

TEST_F(ServerChildTest, LinesOfBothStreamsAndTheExitCodeAreCaptured)
{
    struct Case {
        std::wstring mode;
        std::int32_t code;
    };
    // 0xC0000005 (an access violation) is recorded as the signed number.
    for (auto const& [mode, code] : { Case { L"exit:7", 7 }, Case { L"exit:3221225477", -1073741819 } }) {
        SCOPED_TRACE(platform::utf8_text(mode));
        ScopedEnv env(L"VELMORA_STAND_IN_MODE", mode);
        auto server = controller();
        server.start_server(gui);
        ASSERT_TRUE(wait_until([&] { return exit_code(*server.state()).has_value(); })) << ::testing::PrintToString(log_lines(*server.state()));
        // The readers may still be finishing after the exit watcher's line.
        ASSERT_TRUE(wait_until([&] { return log_has(*server.state(), "last line without end") && log_has(*server.state(), "err line"); }));
        EXPECT_EQ(exit_code(*server.state()), code);

        auto lines = log_lines(*server.state());
        std::string data_dir = platform::path_text(temp.path() / L"data dir");
        std::vector<std::string> stdout_lines;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(stdout_lines), [](auto const& line) { return line != "err line"; });
        std::vector<std::string> expected { "arg<--data-dir>", "arg<" + data_dir + ">", "arg<--bind>", "arg<127.0.0.1:0>", "crlf line",
            "last line without end" };
        // The standard output lines in their order, the carriage return gone; the launcher's own lines around them.
        std::vector<std::string> server_lines;
        std::copy_if(stdout_lines.begin(), stdout_lines.end(), std::back_inserter(server_lines), [](auto const& line) { return !line.starts_with("[launcher] "); });
        EXPECT_EQ(server_lines, expected);
        EXPECT_TRUE(lines.front().starts_with("[launcher] starting ")) << lines.front();
        EXPECT_TRUE(log_has(*server.state(), "[launcher] server exited with code " + std::to_string(code)));
        // The missing data folder was made for the server.
        EXPECT_TRUE(fs::is_directory(temp.path() / L"data dir"));
    }
}

TEST_F(ServerChildTest, StopSendsCtrlCFirstAndTerminatesOnlyAfterTheBound)
{
    struct Case {
        std::wstring mode;
        std::chrono::milliseconds limit;
        std::int32_t code;
        bool hard;
    };
    for (auto const& [mode, limit, code, hard] : { Case { L"graceful", 20s, 0, false }, Case { L"stubborn", 500ms, 1, true } }) {
        SCOPED_TRACE(platform::utf8_text(mode));
        ScopedEnv env(L"VELMORA_STAND_IN_MODE", mode);
        auto server = controller(limit);
        server.start_server(gui);
        ASSERT_TRUE(wait_until([&] { return log_has(*server.state(), "up"); })) << ::testing::PrintToString(log_lines(*server.state()));
        server.stop_server();
        ASSERT_TRUE(wait_until([&] { return exit_code(*server.state()).has_value(); })) << ::testing::PrintToString(log_lines(*server.state()));
        EXPECT_EQ(exit_code(*server.state()), code);
        EXPECT_TRUE(log_has(*server.state(), "[launcher] stop requested (Ctrl+C)"));
        EXPECT_EQ(log_has(*server.state(), "(hard kill)"), hard);
        if (!hard) {
            EXPECT_TRUE(wait_until([&] { return log_has(*server.state(), "bye"); }));
        }
    }
}

TEST_F(ServerChildTest, AMissingProgramIsASpawnFailure)
{
    auto state = std::make_shared<ServerProcessState>();
    ServerController server(state, ServerCommand { temp.path() / L"velmora-server.exe", temp.path() / L"data", "127.0.0.1:0" });
    server.start_server(gui);
    auto lines = log_lines(*state);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[launcher] start failed: spawn ")) << lines[0];
    EXPECT_NE(lines[0].find("(os error 2)"), std::string::npos) << lines[0];
    EXPECT_FALSE(exit_code(*state).has_value());
}

//---- folders ----

fs::path roaming_folder()
{
    wchar_t* buffer = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &buffer), S_OK);
    fs::path folder = buffer != nullptr ? fs::path(buffer) : fs::path();
    ::CoTaskMemFree(buffer);
    return folder;
}

TEST(WindowsFolders, DefaultDataFolderFollowsProgramDataThenRoamingThenDot)
{
    fs::path roaming = roaming_folder();
    ASSERT_FALSE(roaming.empty());
    struct Case {
        std::optional<std::wstring> program_data;
        fs::path expected;
    };
    for (auto const& [program_data, expected] : { Case { L"C:\\ProgramData", L"C:\\ProgramData\\velmora" }, Case { L"", L"velmora" },
             Case { std::nullopt, roaming / L"velmora" } }) {
        ScopedEnv env(L"ProgramData", program_data);
        EXPECT_EQ(default_data_dir(), expected);
    }
}

TEST(WindowsFolders, SettingsAreReadFromTheRoamingFolder)
{
    fs::path roaming = roaming_folder();
    EXPECT_EQ(launcher_settings_path(), roaming / L"velmora" / L"launcher.json");
    // Wine's prefix puts it where Windows does.
    EXPECT_TRUE(platform::path_text(roaming).ends_with("\\AppData\\Roaming")) << platform::path_text(roaming);

    fs::create_directories(roaming / L"velmora");
    struct Case {
        std::string file;
        fs::path data_dir;
        std::string bind;
    };
    ScopedEnv env(L"ProgramData", L"C:\\ProgramData");
    for (auto const& [file, data_dir, bind] : { Case { R"({"data_dir": "D:\\Clinic data", "bind": "127.0.0.1:9443"})", L"D:\\Clinic data", "127.0.0.1:9443" },
             Case { R"({"data_dir": "C:\Data"})", L"C:\\ProgramData\\velmora", "0.0.0.0:8443" } }) {
        SCOPED_TRACE(file);
        std::ofstream(roaming / L"velmora" / L"launcher.json", std::ios::binary) << file;
        auto config = load_launcher_config();
        EXPECT_EQ(config.data_dir, data_dir);
        EXPECT_EQ(config.bind, bind);
    }
    fs::remove(roaming / L"velmora" / L"launcher.json");
}

TEST(WindowsFolders, ServerProgramIsFoundBesideTheLauncherByItsExeName)
{
    TempDir temp;
    EXPECT_EQ(find_server_exe_in(temp.path(), server_exe_candidates()), std::nullopt);
    // Any entry counts, a folder too; the path is joined with a backslash as written.
    fs::create_directory(temp.path() / L"velmora-server.exe");
    auto found = find_server_exe_in(temp.path(), server_exe_candidates());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->native(), temp.path().native() + L"\\velmora-server.exe");
}

TEST(WindowsFolders, ShowDataFolderStartsTheWindowsFoldersExplorer)
{
    TempDir temp;
    fs::path folder = temp.path() / L"clinic data";
    auto opened = platform::open_folder(folder);
    ASSERT_TRUE(opened) << opened.error();
    expect_windows_explorer_then_end_it();
    // A folder that does not exist is still handed over, and not created.
    EXPECT_FALSE(fs::exists(folder));
}

//---- the desktop shortcut's command line ----

TEST(WindowsShortcut, PowerShellGetsTheScriptAsOneArgument)
{
    std::string link = "C:\\Users\\Dr O\xE2\x80\x99Neil\\Desktop\\Velmora Server.lnk";
    std::string exe = "C:\\Program Files\\Velmora \"x\"\\velmora-server-launcher.exe";
    std::string script = powershell_shortcut_script(link, exe);
    std::wstring line = platform::wide_text(windows_command_line("C:\\Windows\\powershell.exe", powershell_arguments(script)));
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(platform::utf8_text(args[1]), "-NoProfile");
    EXPECT_EQ(platform::utf8_text(args[2]), "-Command");
    EXPECT_EQ(platform::utf8_text(args[3]), script);
    ::LocalFree(args);
    // The typographic apostrophe is doubled like the plain one.
    EXPECT_NE(script.find("O\xE2\x80\x99\xE2\x80\x99Neil"), std::string::npos);
}

TEST(WindowsShortcut, FailuresOfPowerShellAreReported)
{
    // Running the real one is left out: Wine's powershell.exe is a stub that
    // writes no shell link. Its search and the two failure forms are shown
    // with PATH pointing at an empty folder and at a failing stand-in.
    TempDir temp;
    fs::create_directories(temp.path() / L"empty");
    fs::create_directories(temp.path() / L"failing");
    fs::copy_file(stand_in_server(), temp.path() / L"failing" / L"powershell.exe");
    ScopedEnv mode(L"VELMORA_STAND_IN_MODE", L"exit:3");
    struct Case {
        fs::path path;
        std::string error;
    };
    for (auto const& [path, error] : { Case { temp.path() / L"empty", "powershell: program not found" },
             Case { temp.path() / L"failing", "powershell exit Some(3): err line\n" } }) {
        ScopedEnv env(L"PATH", path.native());
        auto made = create_desktop_shortcut();
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), error);
    }
}

//---- the real program: single instance and tray menu ----

struct RunningProgram {
    PROCESS_INFORMATION info {};
    ~RunningProgram()
    {
        if (info.hProcess != nullptr) {
            if (::WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(info.hProcess, 99);
            ::CloseHandle(info.hProcess);
            ::CloseHandle(info.hThread);
        }
    }
    std::optional<DWORD> wait(std::chrono::milliseconds limit)
    {
        if (::WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
};

std::unique_ptr<RunningProgram> start_program(fs::path const& program)
{
    auto running = std::make_unique<RunningProgram>();
    STARTUPINFOW startup { sizeof startup };
    std::wstring line = L"\"" + program.native() + L"\"";
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, program.parent_path().c_str(), &startup, &running->info))
        return nullptr;
    return running;
}

// A top-level window of `process` with the class and title, or nullptr.
HWND find_window_of(DWORD process, wchar_t const* window_class, wchar_t const* title)
{
    HWND found = nullptr;
    for (HWND window = ::FindWindowExW(nullptr, nullptr, window_class, title); window != nullptr;
         window = ::FindWindowExW(nullptr, window, window_class, title)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == process)
            found = window;
    }
    return found;
}

TEST(LauncherProgram, SecondCopyShowsTheBoxAndTheTrayMenuRunsTheServerAndQuits)
{
    TempDir temp;
    fs::path bundle = temp.path() / L"Velmora Server";
    fs::create_directories(bundle);
    fs::copy_file(build_folder() / L"velmora-server-launcher.exe", bundle / L"velmora-server-launcher.exe");
    fs::copy_file(stand_in_server(), bundle / L"velmora-server.exe");
    fs::path data = temp.path() / L"clinic data";
    fs::path roaming = roaming_folder();
    fs::create_directories(roaming / L"velmora");
    std::ofstream(roaming / L"velmora" / L"launcher.json", std::ios::binary)
        << R"({"data_dir": ")" << platform::path_text(data).c_str() << R"(", "bind": "127.0.0.1:0"})";
    // JSON needs its backslashes doubled.
    {
        std::string text = read_file(roaming / L"velmora" / L"launcher.json");
        std::string doubled;
        for (char c : text)
            doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
        std::ofstream(roaming / L"velmora" / L"launcher.json", std::ios::binary | std::ios::trunc) << doubled;
    }
    ScopedEnv mode(L"VELMORA_STAND_IN_MODE", L"graceful");

    auto first = start_program(bundle / L"velmora-server-launcher.exe");
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_until([&] { return find_window_of(first->info.dwProcessId, L"VelmoraLauncherWindow", L"Velmora Server") != nullptr; }, 60s));
    // The window's first frame started the server with the settings file's values.
    ASSERT_TRUE(wait_until([&] { return fs::exists(data / L"stand-in-args.txt"); }, 30s));
    EXPECT_EQ(read_file(data / L"stand-in-args.txt"), "--data-dir\n" + platform::path_text(data) + "\n--bind\n127.0.0.1:0\n");

    auto second = start_program(bundle / L"velmora-server-launcher.exe");
    ASSERT_TRUE(second);
    HWND box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = find_window_of(second->info.dwProcessId, L"#32770", L"Velmora Server")) != nullptr; }, 30s));
    // A message box's text is the static control 0xFFFF.
    wchar_t text[512] = {};
    ASSERT_TRUE(wait_until([&] { return ::GetDlgItemTextW(box, 0xFFFF, text, 512) > 0; }));
    EXPECT_EQ(platform::utf8_text(text), already_running_windows_text);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(second->wait(20s), 0u);
    EXPECT_EQ(::WaitForSingleObject(first->info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first copy must go on";

    // "Quit (stops server)" is the seventh entry: Ctrl+C to the server, then the loop ends.
    HWND tray = find_window_of(first->info.dwProcessId, L"VelmoraTrayWindow", nullptr);
    ASSERT_NE(tray, nullptr);
    ::PostMessageW(tray, WM_COMMAND, 7, 0);
    EXPECT_EQ(first->wait(30s), 0u);
    EXPECT_TRUE(wait_until([&] { return fs::exists(data / L"stand-in-stopped.txt"); }, 10s)) << "the server was not stopped by Ctrl+C";
    fs::remove(roaming / L"velmora" / L"launcher.json");
}

} // namespace
} // namespace velmora::launcher
