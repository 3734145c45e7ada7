#pragma once
// The one Unicode module of the server, the ENEX library and the client.
// All texts are UTF-8; an ill-formed byte is read as one character (U+FFFD)
// that is neither white space nor alphanumeric. Properties come from ICU;
// ASCII is answered without it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct DecodedChar {
    char32_t code_point; // U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes taken, at least 1
    bool well_formed;
};

// Decodes the character starting at byte `offset` (which must be < text.size()).
DecodedChar decode_char(std::string_view text, std::size_t offset);

// Calls `visit(code_point, bytes)` for each character of `text`; an
// ill-formed byte is passed as U+FFFD with its one byte.
template<class Visit>
void for_each_code_point(std::string_view text, Visit&& visit)
{
    for (std::size_t offset = 0; offset < text.size();) {
        auto const decoded = decode_char(text, offset);
        visit(decoded.code_point, text.substr(offset, decoded.length));
        offset += decoded.length;
    }
}

// The number of characters (an ill-formed byte counts as one).
std::size_t code_point_count(std::string_view text);

// Whether the text is well-formed UTF-8 (surrogates and overlong forms are
// not). Runs of ASCII are checked eight bytes at a time.
bool is_valid_utf8(std::string_view text);

// Appends a Unicode scalar value (not a surrogate, at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Each maximal ill-formed subsequence becomes one U+FFFD, as the Unicode
// standard recommends (and as browsers and most libraries do).
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t code_point);

// The Alphabetic property.
bool is_alphabetic(char32_t code_point);
// General category Nd, Nl or No.
bool is_numeric(char32_t code_point);
// Unicode Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t code_point);

// Byte length of the White_Space character at `offset`, or 0 when there is none.
std::size_t white_space_length_at(std::string_view text, std::size_t offset);

// Trimming by White_Space; the results view the argument.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Maximal runs of non-White_Space characters, in order; views into the argument.
std::vector<std::string_view> split_words(std::string_view text);

// Full Unicode case mappings of the root locale (ß upper-cases to SS, a final
// sigma lower-cases to ς). Ill-formed bytes are kept as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Maps only A..Z to a..z.
std::string ascii_lower(std::string_view text);

bool is_ascii_digit(char c);
bool is_ascii_upper(char c);
bool is_ascii_alpha(char c);
// Non-empty and every byte an ASCII digit.
bool is_all_ascii_digits(std::string_view text);

} // namespace velmora
