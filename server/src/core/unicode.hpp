#pragma once
// Unicode properties the server's text rules need, from ICU. Inputs are
// UTF-8; invalid sequences count as one non-matching code point each.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

bool is_white_space(char32_t code_point); // the White_Space property
bool is_alphabetic(char32_t code_point);  // the Alphabetic property
bool is_numeric(char32_t code_point);     // general category Nd, Nl or No

// Removes leading and trailing White_Space characters (not only ASCII blanks).
std::string_view trim_white_space(std::string_view text);
// The number of code points (an invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

// Calls `visit(code_point, bytes)` for each code point of `text`; an invalid
// byte is passed as U+FFFD with its one byte.
template<class Visit>
void for_each_code_point(std::string_view text, Visit&& visit);

} // namespace velmora

#include <unicode/utf8.h>

template<class Visit>
void velmora::for_each_code_point(std::string_view text, Visit&& visit)
{
    auto const* data = reinterpret_cast<uint8_t const*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        int32_t start = offset;
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        visit(c < 0 ? char32_t(0xFFFD) : static_cast<char32_t>(c), text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    }
}
