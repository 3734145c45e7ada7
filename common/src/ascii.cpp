/*
 * Stateless byte conversions with no failure path: the percent decoder relies on hex_value's -1 to
 * tell an escape from a plain '%', and both hex_lower overloads end in the same loop.
 */
#include "velmora/common/ascii.hpp"

namespace velmora {

namespace {

constexpr std::string_view lower_digits = "0123456789abcdef";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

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

std::string hex_lower(std::span<unsigned char const> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += lower_digits[byte >> 4];
        text += lower_digits[byte & 0x0F];
    }
    return text;
}

std::string hex_lower(std::string_view bytes)
{
    return hex_lower(std::span(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()));
}

std::string percent_decode_bytes(std::string_view text, PlusSign plus)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a '/'. Skipping both digits keeps decoded output
                // from being read again.
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        // Only a literal '+' gets here; "%2B" was stored above and stays a plus.
        if (c == '+' && plus == PlusSign::IsBlank)
            c = ' ';
        bytes.push_back(c);
    }
    return bytes;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace velmora
