#pragma once
// Turns a note's ENML content into Markdown: a chain of text passes rewrites
// the ENML-specific elements, tables stay raw (cleaned) HTML, and the rest
// goes through an HTML-to-Markdown converter. Never fails.

#include "velmora/enex/reader.hpp"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::enex {

// What the caller knows about one stored attachment of the note.
struct MediaLink {
    std::string href; // link target to write
    std::string mime;
    std::optional<std::string> file_name;

    bool operator==(MediaLink const&) const = default;
};

// Lower-case hex MD5 of an attachment's bytes -> its link; looked up with the
// `hash` attribute exactly as written.
using MediaMap = std::map<std::string, MediaLink, std::less<>>;

// Markdown for the ENML content; an empty content gives the empty text.
std::string enml_to_markdown(std::string_view content, MediaMap const& media);

// The note's Markdown with its tasks added as checklist items, in order:
// "- [ ] " or "- [x] " (done), the title, " (due YYYY-MM-DD)" and
// " (reminder YYYY-MM-DD)" when it has those dates (UTC, as every ENEX
// time). They go right under the exporter's placeholder line for them ("Tasks",
// "... placeholder for Tasks", as a heading or a paragraph) when the body
// has one, else under a "Tasks" heading at its end. Without tasks the
// Markdown comes back unchanged.
std::string append_tasks(std::string markdown, std::span<EnexTask const> tasks);

// Attributes of one opening tag (its text from '<' through '>'): name ->
// value as written (no entity decoding); a later duplicate replaces an
// earlier one.
std::map<std::string, std::string> parse_tag_attributes(std::string_view tag);

// Markdown for an HTML fragment: text, headings, emphasis, lists, links,
// images, line breaks, quotes and code. Not trimmed at the ends beyond
// dropping blank lines.
std::string html_to_markdown(std::string_view html);

} // namespace velmora::enex
