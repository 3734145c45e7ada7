#pragma once
// What the stand-in programs of the Windows tests share: their arguments as
// the system split them, and text in UTF-8 for what they record.

#include <windows.h>
#include <shellapi.h>

#include "velmora/common/wide_text_windows.hpp"

#include <string>
#include <vector>

namespace velmora::test::wine {

inline std::string utf8(std::wstring const& text) { return utf8_from_wide(text); }

// The arguments after the program's own name.
inline std::vector<std::wstring> stand_in_arguments()
{
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(args[i]);
    ::LocalFree(args);
    return arguments;
}

} // namespace velmora::test::wine
