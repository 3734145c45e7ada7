#pragma once
// UTF-8 (inside every program) to and from UTF-16 (every Windows call), for
// the Windows builds of the server, the client, the launcher and their test
// programs only.

#include <windows.h>

#include <string>
#include <string_view>

namespace velmora {

// Invalid UTF-8 comes out with U+FFFD in place of the bad bytes.
inline std::wstring wide_from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// An unpaired surrogate comes out as U+FFFD.
inline std::string utf8_from_wide(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace velmora
