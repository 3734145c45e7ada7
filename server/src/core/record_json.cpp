#include "core/record_json.hpp"

#include "velmora/common/strict_json.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace velmora {

namespace {

// The short escapes JSON has; every other byte below 0x20 is written \u00XX.
char short_escape(unsigned char byte)
{
    switch (byte) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

} // namespace

void json_text::append_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    auto const start_size = out.size();
    out += '"';
    auto const* data = reinterpret_cast<std::uint8_t const*>(text.data());
    auto const length = static_cast<std::int32_t>(text.size());
    std::int32_t plain_from = 0;
    // One pass: ASCII runs are copied as they are, escapes written in place,
    // and multi-byte sequences checked as they come.
    for (std::int32_t i = 0; i < length;) {
        auto byte = data[i];
        if (byte >= 0x80) {
            UChar32 code_point;
            U8_NEXT(data, i, length, code_point);
            if (code_point < 0) {
                // Rare (SQLite hands back whatever bytes were stored): let the
                // one compact writer decide how invalid bytes are replaced.
                out.resize(start_size);
                out += to_compact(nlohmann::json(std::string(text)));
                return;
            }
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.append(text, static_cast<std::size_t>(plain_from), static_cast<std::size_t>(i - plain_from));
        out += '\\';
        if (auto escape = short_escape(byte)) {
            out += escape;
        } else {
            out += "u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
        plain_from = ++i;
    }
    out.append(text, static_cast<std::size_t>(plain_from), text.size() - static_cast<std::size_t>(plain_from));
    out += '"';
}

} // namespace velmora
