#pragma once
// JSON string literals written straight into an output string, byte for byte
// what to_compact writes for the same text: '"', '\\' and bytes below 0x20
// are escaped (the short forms where JSON has one, \u00XX otherwise), every
// other byte, non-ASCII included, is copied as it is.
//
// Note bodies of 1–20 KB are written on every read, so the scan looks at
// eight bytes at a time and copies each run without escapes in one append.

#include <string>
#include <string_view>

namespace velmora {

// `text` as a quoted JSON string. The UTF-8 check rides on the same scan
// (a byte of 0x80 or above stops the eight-byte skip like an escape does),
// so well-formed text is read once. Ill-formed UTF-8 is handed to to_compact,
// which replaces it with U+FFFD.
void append_json_string(std::string& out, std::string_view text);

} // namespace velmora
