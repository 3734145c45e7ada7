#include "text/json_cursor.hpp"

#include "velmora/common/unicode.hpp"

namespace velmora::text {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

void JsonCursor::skip_space()
{
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
        ++m_at;
}

bool JsonCursor::at_end()
{
    skip_space();
    return m_at == m_text.size();
}

bool JsonCursor::take(char expected)
{
    skip_space();
    if (m_at >= m_text.size() || m_text[m_at] != expected)
        return false;
    ++m_at;
    return true;
}

bool JsonCursor::null()
{
    skip_space();
    if (m_text.substr(m_at, 4) != "null")
        return false;
    m_at += 4;
    return true;
}

bool JsonCursor::byte(std::uint8_t& out)
{
    skip_space();
    unsigned value = 0;
    std::size_t digits = 0;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9' && digits < 4) {
        value = value * 10 + static_cast<unsigned>(m_text[m_at] - '0');
        ++m_at;
        ++digits;
    }
    // JSON allows no leading zero; "1.0", "1e2" and the like are left to the strict reader.
    if (digits == 0 || value > 255 || (digits > 1 && m_text[m_at - digits] == '0'))
        return false;
    if (m_at < m_text.size() && (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E' || (m_text[m_at] >= '0' && m_text[m_at] <= '9')))
        return false;
    out = static_cast<std::uint8_t>(value);
    return true;
}

bool JsonCursor::string(std::string& out)
{
    if (!take('"'))
        return false;
    out.clear();
    while (true) {
        // The long plain stretch (all of a Base64 text) in one go.
        std::size_t run = m_at;
        while (run < m_text.size()) {
            auto const byte = static_cast<unsigned char>(m_text[run]);
            if (byte == '"' || byte == '\\' || byte < 0x20)
                break;
            ++run;
        }
        std::string_view const plain = m_text.substr(m_at, run - m_at);
        if (!is_valid_utf8(plain))
            return false;
        out.append(plain);
        m_at = run;
        if (m_at >= m_text.size() || static_cast<unsigned char>(m_text[m_at]) < 0x20)
            return false;
        if (m_text[m_at] == '"') {
            ++m_at;
            return true;
        }
        if (!escape(out))
            return false;
    }
}

bool JsonCursor::hex4(char32_t& value)
{
    if (m_text.size() - m_at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int const digit = hex_value(m_text[m_at++]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return true;
}

bool JsonCursor::escape(std::string& out)
{
    ++m_at; // the backslash
    if (m_at >= m_text.size())
        return false;
    char const kind = m_text[m_at++];
    switch (kind) {
    case '"':
    case '\\':
    case '/':
        out += kind;
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    char32_t unit = 0;
    if (!hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
        return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        char32_t low = 0;
        if (m_text.substr(m_at, 2) != "\\u")
            return false;
        m_at += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
}

} // namespace velmora::text
