#pragma once
// Whether a URL falls within a list of globs such as "https://*": the part
// before the "*" must begin the URL, compared ignoring ASCII case (schemes
// are case-insensitive); a glob without "*" must equal it.

#include <string_view>
#include <vector>

namespace velmora::shell {

// ASCII letters compared without case; other bytes exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

bool url_in_scope(std::string_view url, std::vector<std::string_view> const& globs);

} // namespace velmora::shell
