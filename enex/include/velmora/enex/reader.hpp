#pragma once
// Streaming readers of Evernote export (ENEX) files. Both read the whole
// source once, hold at most one note, never fail themselves and hand each
// complete note, or the first XML problem, to a callback in file order.

#include "velmora/enex/byte_source.hpp"

#include <boost/system/result.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex {

// Size of the readers' one read buffer.
inline constexpr std::size_t read_buffer_size = 64 * 1024;

using EnexTimestamp = std::chrono::sys_seconds;

// One note as the light reader (pass 1) sees it.
struct EnexNoteHead {
    std::string title;               // every text piece of `title`, joined, not trimmed
    std::optional<std::string> guid; // last non-blank piece of `guid`, trimmed

    bool operator==(EnexNoteHead const&) const = default;
};

// One attachment of a note.
struct EnexResource {
    std::string data; // base64 text as written, line breaks included
    std::string mime; // trimmed pieces, joined
    std::optional<std::string> file_name;
    std::optional<std::string> source_url;

    bool operator==(EnexResource const&) const = default;
};

// One note as the full reader (pass 2) sees it.
struct EnexNote {
    std::string title;
    std::vector<std::string> tags;
    std::string content; // the ENML document, unchanged
    std::vector<EnexResource> resources;
    std::optional<std::string> guid;
    std::optional<std::string> author;
    std::optional<std::string> source_url;
    std::optional<EnexTimestamp> created;
    std::optional<EnexTimestamp> updated;
    std::optional<EnexTimestamp> reminder_time;
    std::optional<EnexTimestamp> reminder_done_time;

    bool operator==(EnexNote const&) const = default;
};

// The readers' only error: a problem reported by the XML layer.
struct EnexError {
    std::string detail; // the XML layer's own text

    // "xml parse: {detail}"
    std::string text() const;
    bool operator==(EnexError const&) const = default;
};

// Lets boost::system::result<T, EnexError>::value() throw on misuse.
[[noreturn]] void throw_exception_from_error(EnexError const& error, boost::source_location const& location);

using EnexHeadItem = boost::system::result<EnexNoteHead, EnexError>;
using EnexNoteItem = boost::system::result<EnexNote, EnexError>;

// Reads titles and guids only; errors inside the elements it skips (`tag`,
// `created`, `updated`, `content`, `resource`, `note-attributes`) are dropped.
void enex_pass1(ByteSource& source, std::function<void(EnexHeadItem)> const& on_note);

// Reads every note in full; stops at the first error of any kind.
void enex_pass2(ByteSource& source, std::function<void(EnexNoteItem)> const& on_note);

// The timestamp rule: the trimmed piece's first 16 bytes as "%Y%m%dT%H%M%SZ"
// in UTC; nothing when the piece is shorter, cut inside a character, or not
// a real date and time (the caller then keeps the field as it was).
std::optional<EnexTimestamp> parse_enex_timestamp(std::string_view piece);

} // namespace velmora::enex
