/*
 * Wraps text in double quotes and escapes what would not show plainly, going through it one
 * decoded character at a time; a path is first taken as narrow bytes and then goes the same way.
 */
#include "text/quoted.hpp"

#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

namespace velmora::text {

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t offset = 0; offset < text.size();) {
        auto const decoded = decode_char(text, offset);
        // Each byte of a malformed sequence gets its own escape, so a lone 0xFF reads \xFF, and
        // decoding resumes right after the sequence.
        if (!decoded.well_formed) {
            for (std::size_t i = 0; i < decoded.length; ++i)
                out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[offset + i]));
            offset += decoded.length;
            continue;
        }
        char32_t const c = decoded.code_point;
        switch (c) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            // C0, DEL and C1: the control characters (general category Cc).
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                out.append(text.substr(offset, decoded.length));
        }
        offset += decoded.length;
    }
    out += '"';
    return out;
}

std::string quoted_path(std::filesystem::path const& path)
{
#ifdef _WIN32
    // UTF-16 there: its UTF-8 form.
    auto text = path.u8string();
    return quoted(std::string_view(reinterpret_cast<char const*>(text.data()), text.size()));
#else
    return quoted(std::string_view(path.native()));
#endif
}

} // namespace velmora::text
