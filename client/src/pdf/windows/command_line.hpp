#pragma once
// How the Windows layer joins a child's arguments into one command line:
// the quoting CommandLineToArgvW and the C runtime read back, so that paths
// with blanks or quotes arrive as one argument each.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pdf::windows {

// One argument: unchanged when it is non-empty and holds no blank, tab,
// line break or quote; otherwise in quotes, each quote preceded by a
// backslash, backslashes before a quote (and before the closing one)
// doubled.
std::string quote_argument(std::string_view argument);
// The program's path followed by its arguments, each quoted, joined by blanks.
std::string command_line(std::string_view program, std::vector<std::string> const& arguments);

} // namespace velmora::pdf::windows
