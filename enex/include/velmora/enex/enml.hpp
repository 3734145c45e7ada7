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
// The note's tasks come as checklist items: "- [ ] " or "- [x] " (done),
// the title, " (due YYYY-MM-DD)" and " (reminder YYYY-MM-DD)" when it has
// those dates (the calendar day in the task's own time zone, UTC without
// one). Each group of them stands in place of the exporter's placeholder
// block for it, whose words go; the tasks without a placeholder follow the
// body under a "Tasks" heading that no section of the body swallows.
std::string enml_to_markdown(std::string_view content, MediaMap const& media, std::span<EnexTask const> tasks = {});

// Attributes of one opening tag (its text from '<' through '>'): name ->
// value as written (no entity decoding); a later duplicate replaces an
// earlier one.
std::map<std::string, std::string> parse_tag_attributes(std::string_view tag);

// Markdown for an HTML fragment: text, headings, emphasis, lists, links,
// images, line breaks, quotes and code. Not trimmed at the ends beyond
// dropping blank lines.
std::string html_to_markdown(std::string_view html);

} // namespace velmora::enex
