#pragma once
// Paths and UTF-8 text. On Linux a path's bytes are its text; on Windows a
// path is UTF-16 and std::filesystem would read a narrow string in the ANSI
// code page, so every path made from the page's text, and every path shown
// as text, goes through these two.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::text {

// A path from UTF-8 text.
inline std::filesystem::path path_of(std::string_view utf8)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

// A path as UTF-8 text (on Linux its bytes, which may not be UTF-8).
inline std::string path_utf8(std::filesystem::path const& path)
{
#ifdef _WIN32
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

} // namespace velmora::text
