#pragma once
// The double-quoted "debug" form of a text or a path, as start-up messages,
// log lines and launch errors show it: `"` and `\` get a backslash; line
// feed, carriage return, tab and NUL read \n, \r, \t, \0; other control
// characters read \u{hex}; a byte that is not UTF-8 reads \xHH; everything
// else, non-ASCII letters and blanks included, is kept.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::text {

std::string quoted(std::string_view text);
// The path's own bytes, quoted the same way.
std::string quoted_path(std::filesystem::path const& path);

} // namespace velmora::text
