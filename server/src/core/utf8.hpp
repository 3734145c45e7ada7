#pragma once
// UTF-8 validity and lossy conversion (invalid sequences become U+FFFD).

#include <string>
#include <string_view>

namespace velmora {

bool is_valid_utf8(std::string_view bytes);
// Each maximal invalid subsequence becomes one U+FFFD, as the Unicode
// standard recommends (and as browsers and most libraries do).
std::string lossy_utf8(std::string_view bytes);

} // namespace velmora
