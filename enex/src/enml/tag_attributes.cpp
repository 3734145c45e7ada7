/*
 * Reads the text of a single tag, with or without its angle brackets, into a map from attribute
 * names to values. One position moves forward through the tag, past the element name and then over
 * names and values in turn. Text that does not fit ends the reading, and what was collected up to
 * there is returned. Names keep their case and values are stored as written.
 */
#include "velmora/enex/enml.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora::enex {

std::map<std::string, std::string> parse_tag_attributes(std::string_view tag)
{
    while (!tag.empty() && tag.front() == '<')
        tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == '>')
        tag.remove_suffix(1);
    // Comes after the '>' is gone, since only then is the slash of "<br/>" at the end.
    while (!tag.empty() && tag.back() == '/')
        tag.remove_suffix(1);

    std::map<std::string, std::string> attributes;
    std::size_t position = 0;
    while (position < tag.size() && white_space_length_at(tag, position) == 0)
        position += decode_char(tag, position).length;
    if (position >= tag.size())
        return attributes; // a bare tag name

    auto skip_white_space = [&] {
        // Relies on white_space_length_at giving 0 at the end of the tag as well as on other
        // characters.
        while (std::size_t const length = white_space_length_at(tag, position))
            position += length;
    };

    while (true) {
        skip_white_space();
        if (position >= tag.size())
            break;
        std::size_t const name_start = position;
        while (position < tag.size() && tag[position] != '=' && tag[position] != '>'
            && white_space_length_at(tag, position) == 0)
            position += decode_char(tag, position).length;
        // Without this stop a '>' here would hold the position in place and the loop would never
        // end.
        if (position == name_start)
            break; // '=' or '>' where a name should begin
        std::string name(tag.substr(name_start, position - name_start));

        // Allows "a = b". Without a '=' the position already stands at the next name, and this one
        // is stored with an empty value.
        skip_white_space();
        std::string value;
        if (position < tag.size() && tag[position] == '=') {
            ++position;
            skip_white_space();
            if (position >= tag.size())
                break; // "name=" at the very end is not stored
            char const quote = tag[position];
            if (quote == '"' || quote == '\'') {
                std::size_t const closing = tag.find(quote, position + 1);
                // A quote that is never closed takes the rest of the tag as its value.
                std::size_t const value_end = closing == std::string_view::npos ? tag.size() : closing;
                value = std::string(tag.substr(position + 1, value_end - position - 1));
                position = closing == std::string_view::npos ? tag.size() : closing + 1;
            } else {
                std::size_t const value_start = position;
                while (position < tag.size() && tag[position] != '>' && white_space_length_at(tag, position) == 0)
                    position += decode_char(tag, position).length;
                value = std::string(tag.substr(value_start, position - value_start));
            }
        }
        // When a name occurs twice, the later value replaces the earlier one.
        attributes.insert_or_assign(std::move(name), std::move(value));
    }
    return attributes;
}

} // namespace velmora::enex
