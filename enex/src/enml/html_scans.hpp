#pragma once
// Scans that read outside HTML by the HTML tokenizer's own rules: the table
// cleaner, the closing of self-closing tags, the guard on what reaches the
// HTML parser and the text stand-ins that spare it plain text.
//
// The table cleaner cleans the raw HTML of a table that the converter keeps as an HTML island
// in the Markdown. ENEX files come from outside and the client renders these
// islands as HTML, so they lose event-handler attributes (on...), script,
// style, iframe, object and embed elements, and attributes holding a
// javascript: URL; everything else is copied as written.
//
// The scan follows the HTML tokenizer's own rules for tags, attributes,
// comments and raw-text elements, so that a browser reading the output sees
// the same tags the scan saw. Where the two could still disagree the output
// is made unambiguous: a '<' that starts no tag is written as "&lt;", a
// construct cut off at the end is dropped, and the content of raw-text
// elements (title, textarea, xmp, noembed, noframes, noscript, plaintext)
// has its '<' escaped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex::detail {

std::string clean_table_html(std::string_view html);

// ENML is XHTML, where "<a href=\"x\"/>" or "<b/>" is an empty element; an
// HTML reader takes either for an opening tag and runs the element on over
// everything after it. Writes every self-closing tag of an element that is
// not void as an opening tag followed by its end tag ("<b></b>"), read with
// the same tokenizer rules as the cleaner: text, attribute values, comments
// and raw-text content are copied as written, and so is all that follows a
// construct cut off by the end of the text.
std::string expand_self_closing_tags(std::string_view html);

// Readies outside HTML for the parser, so that no note can stall or stop
// the import:
// - An HTML parser spends time growing with the square of the nesting depth
//   (its checks walk the stack of open elements), so a crafted note of
//   nested lists could hold the import for minutes. Browsers cap the depth
//   of the tree they build; so do we: the tags of elements that would open
//   deeper than max_html_nesting are dropped, end tags with them, and their
//   text stays where it was.
// - CDATA sections ("<![CDATA[") inside SVG or MathML become bogus comments
//   ("<!-[CDATA["), as they are elsewhere.
// Text that needs neither comes back unchanged.
constexpr std::size_t max_html_nesting = 512;
std::string guard_parser_input(std::string_view html);

// The HTML parser's input with runs of plain text replaced by single
// stand-in characters, and the runs they stand for; no runs (and no input)
// when there was nothing to replace.
struct TextStandIns {
    std::string parser_input;
    std::vector<std::string_view> runs; // views into the HTML given
};
TextStandIns stand_in_for_text(std::string_view html);

// The text of a parsed node with its stand-ins replaced by their runs:
// `text` itself when it holds none, else a view of `scratch`.
std::string_view restore_text(std::string_view text, TextStandIns const& stand_ins, std::string& scratch);

} // namespace velmora::enex::detail
