// The launcher's Windows layer, run under Wine: the server child with its
// pipes, exit codes and stop; the folders; the single-instance box and the
// tray menu of the real program. The stand-in server and the launcher are
// siblings of this program in the build folder.
#include "launcher_config.hpp"
#include "launcher_main.hpp"
#include "mouse_button_feed.hpp"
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
    // Not through the ANSI code page: "Données" stays itself.
    for (auto const& [program_data, expected] : { Case { L"C:\\ProgramData", L"C:\\ProgramData\\velmora" }, Case { L"", L"velmora" },
             Case { std::nullopt, roaming / L"velmora" }, Case { L"D:\\Données partagées", L"D:\\Données partagées\\velmora" } }) {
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
             Case { R"({"data_dir": "C:\Data"})", L"C:\\ProgramData\\velmora", "0.0.0.0:8443" },
             // UTF-8 in the file, UTF-16 in the path (not the ANSI code page's reading of the bytes).
             Case { R"({"data_dir": "C:\\velmora bar\\Données de la clinique"})", L"C:\\velmora bar\\Données de la clinique", "0.0.0.0:8443" },
             Case { R"(["C:\\Клиника\\病歷"])", L"C:\\Клиника\\病歷", "0.0.0.0:8443" } }) {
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

TEST(WindowsShortcut, SuccessIsReportedOnlyForAShortcutThisRunWrote)
{
    // PowerShell is the stand-in, found on PATH: "exit:0" ends well but
    // writes nothing, "shortcut" writes the file the script names.
    TempDir temp;
    fs::path desktop = temp.path() / L"Bureau de Zoé";
    fs::path link = desktop / L"Velmora Server.lnk";
    fs::create_directories(desktop);
    fs::create_directories(temp.path() / L"bin");
    fs::copy_file(stand_in_server(), temp.path() / L"bin" / L"powershell.exe");
    ScopedEnv path(L"PATH", (temp.path() / L"bin").native());
    std::string const missing = "powershell reported success but wrote no shortcut at " + platform::path_text(link);
    struct Case {
        std::wstring mode;
        bool earlier_link;
        std::optional<std::string> error;
    };
    for (auto const& [mode, earlier_link, error] : { Case { L"exit:0", false, missing }, Case { L"exit:0", true, missing },
             Case { L"shortcut", false, std::nullopt }, Case { L"shortcut", true, std::nullopt } }) {
        SCOPED_TRACE(platform::utf8_text(mode) + (earlier_link ? " over an earlier link" : ""));
        fs::remove(link);
        if (earlier_link) {
            std::ofstream(link, std::ios::binary) << "earlier link\n";
            fs::last_write_time(link, fs::last_write_time(link) - std::chrono::hours(24));
        }
        ScopedEnv env(L"VELMORA_STAND_IN_MODE", mode);
        auto made = detail::write_desktop_shortcut(desktop, build_folder() / L"velmora-server-launcher.exe");
        if (error) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), *error);
        } else {
            EXPECT_TRUE(made) << made.error();
            EXPECT_EQ(read_file(link), "shell link\n");
        }
    }
}

//---- the window's mouse buttons ----

TEST(MouseButtonFeed, EachButtonChangesAtMostOnceAFrameInOrder)
{
    using Change = MouseButtonChange;
    struct Frame {
        bool left;
        bool right;
        ImVec2 position;
        bool waiting;
    };
    struct Case {
        char const* name;
        std::vector<Change> changes;
        std::vector<Frame> frames;
    };
    ImVec2 const a { 40, 50 };
    ImVec2 const b { 140, 50 };
    for (auto const& [name, changes, frames] : std::vector<Case> {
             { "press and release in one frame: down, then up in the next", { { 0, true, a }, { 0, false, a } },
                 { { true, false, a, true }, { false, false, a, false } } },
             { "a release that moved lands where it was made", { { 0, true, a }, { 0, false, b } },
                 { { true, false, a, true }, { false, false, b, false } } },
             { "two buttons at once change together", { { 0, true, a }, { 1, true, a } }, { { true, true, a, false } } },
             { "a second change of one button holds back the later ones", { { 0, true, a }, { 0, false, a }, { 1, true, b } },
                 { { true, false, a, true }, { false, true, b, false } } },
             { "two taps take four frames", { { 0, true, a }, { 0, false, a }, { 0, true, b }, { 0, false, b } },
                 { { true, false, a, true }, { false, false, a, true }, { true, false, b, true }, { false, false, b, false } } },
         }) {
        SCOPED_TRACE(name);
        MouseButtonFeed feed;
        for (auto const& change : changes)
            feed.push(change);
        ImGuiIO io;
        for (auto const& frame : frames) {
            EXPECT_EQ(feed.apply(io), frame.waiting);
            EXPECT_EQ(io.MouseDown[0], frame.left);
            EXPECT_EQ(io.MouseDown[1], frame.right);
            EXPECT_EQ(io.MousePos.x, frame.position.x);
            EXPECT_EQ(io.MousePos.y, frame.position.y);
        }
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

// The release bundle in a fresh folder (the launcher and the stand-in as
// velmora-server.exe), launcher.json naming `data` as the data folder, and
// the program started from it.
class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_bundle);
        fs::copy_file(build_folder() / L"velmora-server-launcher.exe", m_bundle / L"velmora-server-launcher.exe");
        fs::copy_file(stand_in_server(), m_bundle / L"velmora-server.exe");
        fs::create_directories(roaming_folder() / L"velmora");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove(settings_file(), ignored);
    }

    static fs::path settings_file() { return roaming_folder() / L"velmora" / L"launcher.json"; }

    // Starts the launcher with `data` in its settings, then waits for its
    // window and for the server its first frame started.
    std::unique_ptr<RunningProgram> start_with_data_folder(fs::path const& data)
    {
        // JSON wants its backslashes and quotes escaped; the text is UTF-8.
        std::string escaped;
        for (char c : platform::path_text(data))
            escaped += c == '\\' || c == '"' ? std::string { '\\', c } : std::string(1, c);
        std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << R"({"data_dir": ")" << escaped << R"(", "bind": "127.0.0.1:0"})";
        auto program = start_program(m_bundle / L"velmora-server-launcher.exe");
        if (program == nullptr) {
            ADD_FAILURE() << "the launcher did not start: " << platform::last_error_text();
            return nullptr;
        }
        if (!wait_until([&] { return find_window_of(program->info.dwProcessId, L"VelmoraLauncherWindow", L"Velmora Server") != nullptr; }, 60s)) {
            ADD_FAILURE() << "no launcher window";
            return nullptr;
        }
        if (!wait_until([&] { return fs::exists(data / L"stand-in-args.txt"); }, 30s)) {
            ADD_FAILURE() << "the server did not start in " << platform::path_text(data);
            return nullptr;
        }
        return program;
    }

    TempDir m_temp;
    fs::path m_bundle = m_temp.path() / L"Velmora Server";
    ScopedEnv m_mode { L"VELMORA_STAND_IN_MODE", L"graceful" };
};

TEST_F(LauncherProgram, SecondCopyShowsTheBoxAndTheTrayMenuRunsTheServerAndQuits)
{
    fs::path data = m_temp.path() / L"clinic data";
    auto first = start_with_data_folder(data);
    ASSERT_TRUE(first);
    // The window's first frame started the server with the settings file's values.
    EXPECT_EQ(read_file(data / L"stand-in-args.txt"), "--data-dir\n" + platform::path_text(data) + "\n--bind\n127.0.0.1:0\n");

    auto second = start_program(m_bundle / L"velmora-server-launcher.exe");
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
}

TEST_F(LauncherProgram, TheServerGetsTheClinicsDataFolderWhateverItsName)
{
    // The clinic's folder is there already, with its notes; a mangled name
    // would make the launcher create a new, empty folder beside it.
    fs::path parent = m_temp.path() / L"velmora bar";
    fs::path data = parent / L"Données de la clinique";
    fs::create_directories(data);
    std::ofstream(data / L"velmora.db", std::ios::binary) << "notes";
    auto launcher = start_with_data_folder(data);
    ASSERT_TRUE(launcher);
    EXPECT_EQ(read_file(data / L"stand-in-args.txt"), "--data-dir\n" + platform::path_text(data) + "\n--bind\n127.0.0.1:0\n");
    std::vector<std::string> folders;
    for (auto const& entry : fs::directory_iterator(parent))
        folders.push_back(platform::path_text(entry.path().filename()));
    EXPECT_EQ(folders, std::vector<std::string> { "Données de la clinique" });
    ::PostMessageW(find_window_of(launcher->info.dwProcessId, L"VelmoraTrayWindow", nullptr), WM_COMMAND, 7, 0);
    EXPECT_EQ(launcher->wait(30s), 0u);
}

// Where the panel's buttons are, in the window's client area (the panel's
// layout is fixed: its fonts are built in): the centre of "Restart".
POINT const restart_button { 136, 56 };

LPARAM client_point(POINT point)
{
    return MAKELPARAM(point.x, point.y);
}

TEST_F(LauncherProgram, AButtonActsOnAPressAndReleaseWithinOneFrame)
{
    fs::path data = m_temp.path() / L"clinic data";
    auto launcher = start_with_data_folder(data);
    ASSERT_TRUE(launcher);
    HWND window = find_window_of(launcher->info.dwProcessId, L"VelmoraLauncherWindow", L"Velmora Server");
    ASSERT_NE(window, nullptr);
    // The pointer over "Restart", as a touchpad or remote desktop puts it.
    POINT on_screen = restart_button;
    ASSERT_TRUE(::ClientToScreen(window, &on_screen));
    ::SetCursorPos(on_screen.x, on_screen.y);
    ::PostMessageW(window, WM_MOUSEMOVE, 0, client_point(restart_button));

    // Each "Restart" stops the server with Ctrl+C and starts it again.
    auto expect_restart = [&](char const* what) {
        EXPECT_TRUE(wait_until([&] { return fs::exists(data / L"stand-in-stopped.txt") && fs::exists(data / L"stand-in-args.txt"); }, 20s))
            << what << " did not restart the server";
        fs::remove(data / L"stand-in-stopped.txt");
        fs::remove(data / L"stand-in-args.txt");
    };
    fs::remove(data / L"stand-in-args.txt");

    // A press and a release in different frames: the release is posted only
    // once the launcher has taken the press and gone back to waiting for input.
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, client_point(restart_button));
    ASSERT_EQ(::WaitForInputIdle(launcher->info.hProcess, 20'000), 0u) << "the launcher did not take the press";
    ::PostMessageW(window, WM_LBUTTONUP, 0, client_point(restart_button));
    expect_restart("a slow click");

    // Press and release reach the window between two frames: both are
    // posted while its thread is held, so one drain of its queue takes both.
    for (int tap = 1; tap <= 5; ++tap) {
        ASSERT_NE(::SuspendThread(launcher->info.hThread), static_cast<DWORD>(-1));
        ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, client_point(restart_button));
        ::PostMessageW(window, WM_LBUTTONUP, 0, client_point(restart_button));
        ::ResumeThread(launcher->info.hThread);
        expect_restart(("tap " + std::to_string(tap)).c_str());
        if (HasFailure())
            break;
    }
    ::PostMessageW(find_window_of(launcher->info.dwProcessId, L"VelmoraTrayWindow", nullptr), WM_COMMAND, 7, 0);
    EXPECT_EQ(launcher->wait(30s), 0u);
}

TEST_F(LauncherProgram, TheEndOfTheSessionStopsTheServerWithCtrlCBeforeItReturns)
{
    // Windows tells every top-level window, the hidden tray window too, and
    // may end the launcher (and with its job the server) as soon as one of
    // them has returned from WM_ENDSESSION.
    for (auto window_class : { L"VelmoraLauncherWindow", L"VelmoraTrayWindow" }) {
        SCOPED_TRACE(platform::utf8_text(window_class));
        fs::path data = m_temp.path() / (std::wstring(L"data of ") + window_class);
        auto launcher = start_with_data_folder(data);
        ASSERT_TRUE(launcher);
        HWND window = find_window_of(launcher->info.dwProcessId, window_class, nullptr);
        ASSERT_NE(window, nullptr);
        DWORD_PTR answer = 0;
        ASSERT_TRUE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10'000, &answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the launcher must not hold up the logoff";
        ASSERT_TRUE(::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000, &answer));
        // Here Windows would end the launcher: the server must already be gone, by its Ctrl+C.
        EXPECT_TRUE(fs::exists(data / L"stand-in-stopped.txt")) << "the server had no Ctrl+C before the launcher returned";
        ::TerminateProcess(launcher->info.hProcess, 1);
        EXPECT_TRUE(launcher->wait(10s).has_value());
    }
}

} // namespace
} // namespace velmora::launcher
