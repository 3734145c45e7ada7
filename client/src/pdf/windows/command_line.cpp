/*
 * Builds a child's command line by quoting the program and each argument in turn. Backslashes are
 * counted and held back until the next character shows whether they must be doubled.
 */
#include "pdf/windows/command_line.hpp"

namespace velmora::pdf::windows {

std::string quote_argument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three: two stand for the backslash itself, the
            // third escapes the quote.
            quoted.append(backslashes * 2 + 1, '\\');
            quoted.push_back('"');
        } else {
            // Before other characters backslashes are literal, so "C:\my dir" only gains its outer
            // quotes.
            quoted.append(backslashes, '\\');
            quoted.push_back(c);
        }
        backslashes = 0;
    }
    // Before the closing quote every backslash is doubled, or it would escape it.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string command_line(std::string_view program, std::vector<std::string> const& arguments)
{
    std::string line = quote_argument(program);
    for (auto const& argument : arguments) {
        line.push_back(' ');
        line += quote_argument(argument);
    }
    return line;
}

} // namespace velmora::pdf::windows
