/*
 * Measures titles and names against fixed limits, and either refuses or shortens them. check_bound
 * answers an API error for text past its limit, while cut_to_bound returns a view of the longest
 * prefix that fits; both take the limit from bound_limit and the unit from unit_of. The remaining
 * functions look at single code points, to refuse file names or to drop bidirectional controls,
 * and pay no regard to length.
 */
#include "core/text_bounds.hpp"

#include "core/api_messages.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora {

namespace {

enum class Unit { Characters, Bytes };

Unit unit_of(TextBound bound)
{
    return bound == TextBound::AttachmentFileName ? Unit::Bytes : Unit::Characters;
}

// The byte length of the longest prefix of `text` within `limit` units, on a
// character boundary.
std::size_t prefix_within(std::string_view text, std::size_t limit, Unit unit)
{
    std::size_t offset = 0;
    std::size_t used = 0;
    while (offset < text.size()) {
        auto const decoded = decode_char(text, offset);
        std::size_t const cost = unit == Unit::Bytes ? decoded.length : 1;
        // A character is taken whole or not at all: with 4 bytes allowed, "abcé" (5 bytes) is cut
        // to "abc", since é would bring the use from 3 to 5.
        if (used + cost > limit)
            break;
        used += cost;
        offset += decoded.length;
    }
    return offset;
}

} // namespace

std::size_t bound_limit(TextBound bound)
{
    switch (bound) {
    case TextBound::NoteTitle:
        return max_note_title_chars;
    case TextBound::NotebookName:
        return max_notebook_name_chars;
    case TextBound::TagName:
        return max_tag_name_chars;
    case TextBound::DisplayName:
        return max_display_name_chars;
    case TextBound::AttachmentFileName:
        return max_attachment_file_name_bytes;
    }
    return 0;
}

Result<void> check_bound(TextBound bound, std::string_view text)
{
    auto const limit = bound_limit(bound);
    // Cheap first: a text with no more bytes than the limit has no more characters.
    if (text.size() <= limit)
        return {};
    // Only character bounds get this second count: 150 two-byte letters are 300 bytes, past a
    // limit of 200, yet pass as 150 characters. For a file name the byte size above has already
    // decided.
    if (unit_of(bound) == Unit::Characters && code_point_count(text) <= limit)
        return {};
    switch (bound) {
    case TextBound::NoteTitle:
        return api_message::TitleTooLong(limit);
    case TextBound::NotebookName:
        return api_message::NameTooLong(limit);
    case TextBound::TagName:
        return api_message::TagTooLong(limit);
    case TextBound::DisplayName:
        return api_message::DisplayNameTooLong(limit);
    case TextBound::AttachmentFileName:
        return api_message::FileNameTooLong(limit);
    }
    return {};
}

std::string_view cut_to_bound(TextBound bound, std::string_view text)
{
    return cut_to_bound(bound, text, 0);
}

std::string_view cut_to_bound(TextBound bound, std::string_view text, std::size_t reserve_chars)
{
    auto const limit = bound_limit(bound);
    // Keeps the unsigned subtraction from wrapping: a reserve of 250 against a limit of 200 leaves
    // no room and an empty result, not a huge number.
    auto const room = reserve_chars >= limit ? 0 : limit - reserve_chars;
    // The result points into the caller's text and is valid only as long as that is.
    return text.substr(0, prefix_within(text, room, unit_of(bound)));
}

bool is_bidi_control(char32_t code_point)
{
    return code_point == 0x061C                           // arabic letter mark
        || code_point == 0x200E || code_point == 0x200F   // left-to-right and right-to-left marks
        || (code_point >= 0x202A && code_point <= 0x202E) // embeddings, pop, overrides
        || (code_point >= 0x2066 && code_point <= 0x2069); // isolates
}

Result<void> check_file_name(std::string_view name)
{
    // Neither name holds a character the scan below refuses, so they need their own test.
    if (name == "." || name == "..")
        return api_message::FileNameNotAllowed();
    // The visitor returns nothing and cannot end the walk, so a refusal is carried out of it in
    // this flag.
    bool allowed = true;
    for_each_code_point(name, [&](char32_t code_point, std::string_view) {
        // C0 and C1 controls and DEL; the separators of every platform's paths.
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == U'/' || code_point == U'\\')
            allowed = false;
    });
    if (!allowed)
        return api_message::FileNameNotAllowed();
    return {};
}

std::string without_bidi_controls(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for_each_code_point(text, [&](char32_t code_point, std::string_view bytes) {
        if (!is_bidi_control(code_point))
            kept += bytes;
    });
    return kept;
}

std::optional<std::string> without_bidi_controls_in(std::optional<std::string> const& name)
{
    // An absent name stays absent; one made only of such controls comes back present but empty.
    if (!name)
        return std::nullopt;
    return without_bidi_controls(std::string_view(*name));
}

} // namespace velmora
