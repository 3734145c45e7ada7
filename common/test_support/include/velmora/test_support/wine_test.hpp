#pragma once
// What the Windows tests under Wine share: the build folder their stand-ins
// sit in, a bounded wait for a condition, a fresh folder per test, a variable
// set for one test, a file read whole, and the check of an Explorer started
// for a folder. Header only: the Windows tests link nothing of the POSIX
// test support.

#include "velmora/test_support/wait_until.hpp"
#include "velmora/test_support/wine_stand_in.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test::wine {

// The folder of this test program, where the build puts its stand-ins.
inline std::filesystem::path build_folder()
{
    std::wstring self(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length);
    return std::filesystem::path(self).parent_path();
}

using velmora::test::wait_until;

// A fresh folder in the temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        static int serial = 0;
        m_path = std::filesystem::temp_directory_path()
            / ("velmora-win-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_path);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets (nullopt: removes) a variable of this process, and so of its children,
// for one test; the old value comes back when the object goes.
class ScopedEnv {
public:
    ScopedEnv(wchar_t const* name, std::optional<std::wstring> value)
        : m_name(name)
        , m_old(read(name))
    {
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;
    ~ScopedEnv() { ::SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

private:
    static std::optional<std::wstring> read(wchar_t const* name)
    {
        DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (size == 0)
            return std::nullopt;
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(name, value.data(), size));
        return value;
    }

    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// This program's own children whose image is `name`.
inline std::vector<DWORD> children_named(std::wstring const& name)
{
    std::vector<DWORD> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry { sizeof entry };
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == ::GetCurrentProcessId() && _wcsicmp(entry.szExeFile, name.c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return found;
}

// Waits for this program's own explorer.exe, checks that it is the Windows
// folder's Explorer (Wine names its image in system32), not one found on a
// search path, and ends it.
inline void expect_windows_explorer_then_end_it()
{
    std::vector<DWORD> explorers;
    ASSERT_TRUE(wait_until([&] { return !(explorers = children_named(L"explorer.exe")).empty(); }));
    wchar_t windows_folder[MAX_PATH];
    std::wstring windows_prefix = std::wstring(windows_folder, ::GetWindowsDirectoryW(windows_folder, MAX_PATH)) + L"\\";
    for (DWORD pid : explorers) {
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        ASSERT_NE(process, nullptr);
        wchar_t image[MAX_PATH];
        DWORD length = MAX_PATH;
        ASSERT_TRUE(::QueryFullProcessImageNameW(process, 0, image, &length));
        EXPECT_EQ(_wcsnicmp(image, windows_prefix.c_str(), windows_prefix.size()), 0) << utf8(image);
        ::TerminateProcess(process, 0);
        ::CloseHandle(process);
    }
}

} // namespace velmora::test::wine
