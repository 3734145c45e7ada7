#pragma once
// Unicode text helpers shared by the ENEX readers, the classifier and the
// ENML converter. All texts are UTF-8; an ill-formed byte is read as one
// character that is neither white space nor alphanumeric.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex {

struct DecodedChar {
    char32_t code_point; // U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes taken, at least 1
    bool well_formed;
};

// Decodes the character starting at byte `offset` (which must be < text.size()).
DecodedChar decode_char(std::string_view text, std::size_t offset);

// Whether the text is well-formed UTF-8 (surrogates and overlong forms are not).
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t code_point);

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

} // namespace velmora::enex
