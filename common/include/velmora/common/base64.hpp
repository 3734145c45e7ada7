#pragma once
// Standard base64 (RFC 4648 alphabet with '+' and '/', '=' padding), for the
// backup header and the client's exported attachments. Decoding accepts only
// the canonical form: one text for one byte string, so a header cannot carry
// the same salt in two spellings.

#include "velmora/common/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

std::string base64_encode(std::span<unsigned char const> bytes);

// Refuses white space, a length that is not a multiple of four, missing or
// misplaced padding, and non-zero bits after the last whole byte. The error
// is the decoder's own message: the length, or the offset and the offending
// byte's value, never the text itself.
Result<std::vector<unsigned char>, std::string> base64_decode_strict(std::string_view text);

} // namespace velmora
