/*
 * Turns file paths into file URLs, with one function for each kind of reader. The POSIX and the
 * Windows native forms refuse paths they cannot express and share percent_encode, each passing its
 * own rule for the bytes to keep. The Windows fallback form only swaps the slashes and cannot
 * fail.
 */
#include "pdf/file_urls.hpp"

#include "text/quoted.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::pdf {

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a character of several UTF-8 bytes gives one escape for each: "é" becomes
// "%C3%A9".
template<class Keep>
std::string percent_encode(std::string_view text, Keep keep)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keep(c))
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

} // namespace

Result<std::string, ErrorText> posix_file_url(std::string_view path)
{
    if (!path.starts_with('/'))
        return ErrorText { fmt::format("the path {} is not absolute", text::quoted(path)) };
    static constexpr std::string_view kept = "/!$&'()*+,;=:@";
    return "file://" + percent_encode(path, [](unsigned char c) { return unreserved(c) || kept.find(static_cast<char>(c)) != std::string_view::npos; });
}

Result<std::string, ErrorText> windows_native_file_url(std::string_view path)
{
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // A drive path ("C:/…") or a share ("//server/…") parses; anything else has no place in a file URL.
    bool const drive = slashed.size() >= 2 && slashed[1] == ':' && ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
    if (!drive && !slashed.starts_with("//"))
        return ErrorText { fmt::format("the path {} is not absolute", text::quoted(path)) };
    // The WHATWG path percent-encode set (C0 controls, blank, '"', '#', '<',
    // '>', '?', '`', '{', '}', and all non-ASCII), plus '%'.
    static constexpr std::string_view encoded = " \"#<>?`{}%";
    auto body = percent_encode(slashed, [](unsigned char c) { return c > 0x20 && c < 0x7F && encoded.find(static_cast<char>(c)) == std::string_view::npos; });
    if (body.starts_with("//"))
        return "file:" + body;
    return "file:///" + body;
}

std::string windows_fallback_file_url(std::string_view path)
{
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return "file:///" + slashed;
}

} // namespace velmora::pdf
