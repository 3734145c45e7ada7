#pragma once
// Byte-level text of protocols and file names: hex digits, percent-escapes
// and the blanks around header values. ASCII only, never locale-dependent;
// bytes outside ASCII pass through unchanged.

#include <span>
#include <string>
#include <string_view>

namespace velmora {

// The value of one hex digit (either case), or -1 for any other byte.
int hex_value(char c);

// Two lower-case hex digits a byte, in order.
std::string hex_lower(std::span<unsigned char const> bytes);
std::string hex_lower(std::string_view bytes);

// What a '+' stands for: a blank in form-encoded queries, itself elsewhere.
enum class PlusSign { IsBlank, StaysPlus };

// Every "%XX" with two hex digits becomes its byte; a '%' not followed by
// two hex digits stays as it is. The result may be any bytes, invalid UTF-8
// included: the caller decides what it must be.
std::string percent_decode_bytes(std::string_view text, PlusSign plus);

// `text` without leading and trailing blanks (0x20) and tabs; a view into it.
std::string_view trim_blanks(std::string_view text);

} // namespace velmora
