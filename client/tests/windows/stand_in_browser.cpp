// A stand-in for Edge or Chrome in the Windows tests. It appends its
// arguments, one per line, to the file VELMORA_STAND_IN_RECORD names, then
// acts as VELMORA_STAND_IN_BROWSER says:
//   pdf      writes a small PDF to the --print-to-pdf= path, exits 0
//   nothing  writes nothing, exits 0
//   fail     writes "boom\n" to standard error, exits 3
//   hang     starts a copy of itself ("hang-child", which waits forever),
//            records that copy's process id beside the record, and waits forever
#include "velmora/test_support/wine_stand_in.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using velmora::test::wine::utf8;

int main()
{
    auto const args = velmora::test::wine::stand_in_arguments();
    wchar_t const* record = _wgetenv(L"VELMORA_STAND_IN_RECORD");
    std::wstring mode = _wgetenv(L"VELMORA_STAND_IN_BROWSER") != nullptr ? _wgetenv(L"VELMORA_STAND_IN_BROWSER") : L"pdf";
    if (!args.empty() && args[0] == L"hang-child")
        ::Sleep(INFINITE);
    std::wstring target;
    if (record != nullptr) {
        std::ofstream out(std::filesystem::path(record), std::ios::binary | std::ios::app);
        for (auto const& arg : args)
            out << utf8(arg) << "\n";
    }
    for (auto const& arg : args) {
        if (arg.rfind(L"--print-to-pdf=", 0) == 0)
            target = arg.substr(15);
    }
    if (mode == L"pdf") {
        std::ofstream(std::filesystem::path(target), std::ios::binary) << "%PDF-1.4\n% stand-in\n%%EOF\n";
        return 0;
    }
    if (mode == L"fail") {
        ::_setmode(::_fileno(stderr), _O_BINARY);
        std::fputs("boom\n", stderr);
        return 3;
    }
    if (mode == L"hang") {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" hang-child";
        STARTUPINFOW startup { sizeof startup };
        PROCESS_INFORMATION info {};
        if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) && record != nullptr)
            std::ofstream(std::filesystem::path(std::wstring(record) + L".child"), std::ios::binary) << info.dwProcessId;
        ::Sleep(INFINITE);
    }
    return 0;
}
