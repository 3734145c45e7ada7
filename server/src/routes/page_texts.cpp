/*
 * Converts the line ends of the fixed page texts.
 */
#include "routes/page_texts.hpp"

namespace velmora::pages {

std::string with_crlf_line_ends(std::string_view text)
{
    std::string converted;
    // Leaves room for one line end per 32 bytes: 3,200 bytes reserve 3,300. More only cost a
    // reallocation.
    converted.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            converted.push_back('\r');
        converted.push_back(c);
    }
    return converted;
}

} // namespace velmora::pages
