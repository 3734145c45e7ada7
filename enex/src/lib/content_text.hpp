#pragma once
// The note content's second reading: ENML whose CDATA section holds CDATA
// sections of its own (`<![CDATA[<en-note>…<![CDATA[>]]>…</en-note>]]>`, as
// some exports write it). Such content is no well-formed XML, but what it
// means is plain: each inner section stands for its body.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::enex::detail {

// True when the bytes of `text` from `start` on hold a CDATA opening.
bool holds_cdata_open(std::string_view text, std::size_t start);

// Appends to `out` the ENML text of the raw content bytes `raw`, read with
// nested CDATA sections: text between sections decoded as XML text,
// comments and processing instructions passed over, each section's body
// (inner openings and closings removed, everything else kept as written)
// taken when it is valid UTF-8. False, with `out` left unspecified, when
// the bytes do not read that way either: an element outside every section,
// a section left open, or a closing with no section open.
bool append_nested_cdata_content(std::string_view raw, std::string& out);

} // namespace velmora::enex::detail
