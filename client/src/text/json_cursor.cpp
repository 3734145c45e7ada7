/*
 * Reads JSON straight from a text through one position, m_at, without building a tree. take(),
 * null() and the readers built on them skip leading white space and move m_at past what they
 * accept; after a false answer m_at may stand in the middle of a value. Strings run through
 * string_view_into(), which yields a view of the text itself until an escape forces a copy into
 * the scratch string. skip_value() walks a value without returning it, still checking its grammar,
 * nesting depth and repeated keys.
 */
#include "text/json_cursor.hpp"

#include "velmora/common/ascii.hpp"
#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace velmora::text {

namespace {

// Where the stretch from `at` of eight-byte words holding only printable
// ASCII other than '"' and '\\' ends; the byte loop takes it from there.
// Word at a time, since this is most of the time of a 150 MB export.
std::size_t plain_ascii_end(std::string_view text, std::size_t at)
{
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    // Tests eight bytes at once: 0x00 - 0x01 borrows and sets the top bit, while `~word` drops
    // bytes whose top bit was set already. XOR with a repeated character turns that character into
    // zero, so a quote gives 0x22 ^ 0x22 = 0x00. A borrow may also mark the byte above a real hit,
    // which does no harm since only zero or non-zero is asked.
    auto const has_zero_byte = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    while (text.size() - at >= sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        // A control character (below 0x20), a quote, a backslash or a byte
        // of a longer character ends the stretch.
        auto const stops = ((word - ones * 0x20) & ~word & highs) | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\')) | (word & highs);
        if (stops)
            break;
        at += sizeof word;
    }
    return at;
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

// On false the white space stays consumed but the character does not, so a caller can try another
// token next.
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

// Appends to `out`, and leaves there what it read before a failure.
bool JsonCursor::byte_array(std::vector<std::uint8_t>& out)
{
    if (!take('['))
        return false;
    if (take(']'))
        return true;
    // Every number takes at least two characters with its comma: room for
    // the most there can be, which only costs what is written.
    out.reserve(out.size() + (m_text.size() - m_at) / 2 + 1);
    auto const digit_at = [&](std::size_t at) { return at < m_text.size() && m_text[at] >= '0' && m_text[at] <= '9'; };
    for (;;) {
        skip_space();
        if (!digit_at(m_at))
            return false;
        unsigned value = static_cast<unsigned>(m_text[m_at++] - '0');
        // No leading zero, at most three digits, nothing of a fraction or exponent.
        if (value != 0) {
            // At most two more digits: "255" gives 2, 25, 255. A fourth digit, or one after a
            // leading zero as in "07", is still ahead and fails the test below.
            for (int more = 0; more < 2 && digit_at(m_at); ++more)
                value = value * 10 + static_cast<unsigned>(m_text[m_at++] - '0');
        }
        if (value > 255 || digit_at(m_at))
            return false;
        if (m_at < m_text.size() && (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E'))
            return false;
        out.push_back(static_cast<std::uint8_t>(value));
        // The common case, a comma right after the number, without a white-space skip; take()
        // below handles "1 ,2".
        if (m_at < m_text.size() && m_text[m_at] == ',') {
            ++m_at;
            continue;
        }
        if (take(','))
            continue;
        return take(']');
    }
}

bool JsonCursor::string(std::string& out)
{
    std::string_view view;
    if (!string(view, out))
        return false;
    // Already in `out` when the string had an escape.
    if (view.data() != out.data())
        out.assign(view);
    return true;
}

bool JsonCursor::string(std::string_view& out, std::string& scratch)
{
    return string_view_into(out, &scratch);
}

bool JsonCursor::unescaped_string(std::string_view& out)
{
    // With no scratch string the first backslash is a failure, so a view handed out lies in the
    // text itself.
    return string_view_into(out, nullptr);
}

bool JsonCursor::string_view_into(std::string_view& out, std::string* scratch)
{
    if (!take('"'))
        return false;
    bool escaped = false;
    std::size_t const first = m_at;
    while (true) {
        // The long plain stretch (all of a Base64 text) in one go.
        std::size_t run = plain_ascii_end(m_text, m_at);
        while (run < m_text.size()) {
            auto const byte = static_cast<unsigned char>(m_text[run]);
            if (byte == '"' || byte == '\\' || byte < 0x20)
                break;
            ++run;
        }
        std::string_view const plain = m_text.substr(m_at, run - m_at);
        // A run ends at an ASCII byte or at the end of the text, so no valid multi-byte character
        // is split between two runs and each run can be checked alone.
        if (!is_valid_utf8(plain))
            return false;
        if (escaped)
            scratch->append(plain);
        m_at = run;
        if (m_at >= m_text.size() || static_cast<unsigned char>(m_text[m_at]) < 0x20)
            return false;
        if (m_text[m_at] == '"') {
            out = escaped ? std::string_view(*scratch) : m_text.substr(first, m_at - first);
            ++m_at;
            return true;
        }
        if (!scratch)
            return false;
        // The first escape copies what was read so far, this run included; later runs are appended
        // above. For "ab\ncd" the scratch string gets "ab", then a line feed, then "cd".
        if (!escaped) {
            escaped = true;
            scratch->assign(m_text.substr(first, m_at - first));
        }
        if (!escape(*scratch))
            return false;
    }
}

bool JsonCursor::skip_value()
{
    return skip_value(0);
}

bool JsonCursor::skip_value(std::size_t depth)
{
    skip_space();
    if (m_at >= m_text.size())
        return false;
    switch (m_text[m_at]) {
    case '"': {
        std::string scratch;
        std::string_view ignored;
        // The reader with a scratch string is needed even for an ignored string, since
        // unescaped_string() would refuse a valid escape.
        return string(ignored, scratch);
    }
    case '[':
        // Limits the recursion, and with it the stack, before going a level deeper; a scalar
        // inside the deepest container still passes.
        if (depth + 1 > max_json_depth)
            return false;
        return array([&] {
            // An attachment's bytes are 20 million numbers: straight to them.
            skip_space();
            if (m_at < m_text.size() && ((m_text[m_at] >= '0' && m_text[m_at] <= '9') || m_text[m_at] == '-'))
                return skip_number();
            return skip_value(depth + 1);
        });
    case '{': {
        if (depth + 1 > max_json_depth)
            return false;
        std::unordered_set<std::string> keys;
        // insert().second is false for a key seen before, so an object with a repeated key is
        // refused.
        return object([&](std::string const& key) { return keys.insert(key).second && skip_value(depth + 1); });
    }
    case 't':
        return skip_literal("true");
    case 'f':
        return skip_literal("false");
    case 'n':
        return skip_literal("null");
    default:
        return skip_number();
    }
}

bool JsonCursor::skip_literal(std::string_view word)
{
    if (m_text.substr(m_at, word.size()) != word)
        return false;
    m_at += word.size();
    return true;
}

bool JsonCursor::skip_number()
{
    auto const digit_at = [&](std::size_t at) { return at < m_text.size() && m_text[at] >= '0' && m_text[at] <= '9'; };
    auto const digits = [&] {
        std::size_t const start = m_at;
        while (digit_at(m_at))
            ++m_at;
        return m_at > start;
    };
    if (m_at < m_text.size() && m_text[m_at] == '-')
        ++m_at;
    if (m_at < m_text.size() && m_text[m_at] == '0')
        ++m_at;
    else if (!digits())
        return false;
    if (m_at < m_text.size() && m_text[m_at] == '.') {
        ++m_at;
        if (!digits())
            return false;
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
        ++m_at;
        if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
            ++m_at;
        if (!digits())
            return false;
    }
    // "01" is two tokens, which no value is.
    return !digit_at(m_at);
}

bool JsonCursor::hex4(char32_t& value)
{
    // Tested once for all four digits, so the loop needs no bounds test of its own.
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
    // A low surrogate with no high one before it encodes no character.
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
