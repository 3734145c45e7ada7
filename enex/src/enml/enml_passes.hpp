#pragma once
// The text passes of the ENML converter, in the order enml_to_markdown runs
// them. Every search is an exact, case-sensitive byte search; a tag found by
// its prefix ("<font") also matches longer names that start with it.

#include "velmora/enex/enml.hpp"

#include <string>
#include <string_view>

namespace velmora::enex::detail {

// Drops everything through the first "?>" when the content starts (after
// white space) with "<?xml".
std::string_view strip_xml_prolog(std::string_view text);

// Removes the first "<!DOCTYPE" through the first '>' after it.
std::string strip_document_type(std::string_view text);

// Keeps what lies between the opening en-note tag and the last "</en-note>";
// without both, the text stays whole, wrapper included.
std::string_view unwrap_note(std::string_view text);

// The words of a stretch of the content outside the note wrapper, where some
// exports leave text of the note (one pasted whole into another's content
// keeps its title before the wrapper): tags, comments, declarations, CDATA
// marks, style sheets and scripts taken out, runs of white space and markup
// folded to one blank, trimmed. A '<' that starts no tag stays, written as
// "&lt;".
std::string text_outside_note(std::string_view stretch);

// en-media elements become <img> or <a> pointing at the stored attachment,
// or at "media/{hash}.{ext}" when the map does not know the hash.
std::string rewrite_media(std::string_view text, MediaMap const& media);

// Opening en-todo tags become check boxes the converter knows as such
// (todo_checked_box, todo_open_box): at the start of a line it makes them
// checklist items ("- [x] " or "- [ ] "), elsewhere the text "[x] " or
// "[ ] ". Tables, kept as HTML, get that text in their place.
inline constexpr std::string_view todo_checked_box = "<input type=\"checkbox\" data-en-todo=\"checked\">";
inline constexpr std::string_view todo_open_box = "<input type=\"checkbox\" data-en-todo=\"open\">";
inline constexpr std::string_view todo_box_attribute = "data-en-todo";
inline constexpr std::string_view todo_checked_text = "[x] ";
inline constexpr std::string_view todo_open_text = "[ ] ";
std::string rewrite_todos(std::string_view text);

// The check boxes of rewrite_todos written back as their text.
std::string todo_boxes_as_text(std::string_view html);

// Each en-crypt element becomes "[encrypted content]".
std::string replace_encrypted(std::string_view text);

// Opening font tags become spans (keeping only the colour); "</font>"
// becomes "</span>" unless an opening tag had no '>'.
std::string rewrite_fonts(std::string_view text);

// Cuts the text into tables, kept as cleaned raw HTML between blank lines,
// and the runs around them, converted to Markdown.
std::string convert_runs_and_tables(std::string_view text);

// html_to_markdown for HTML already within the nesting bound
// (guard_parser_input).
std::string bounded_html_to_markdown(std::string_view html);

// Escapes & < > " ' so the value can stand in a quoted attribute or as text.
std::string escape_html(std::string_view text);

} // namespace velmora::enex::detail
