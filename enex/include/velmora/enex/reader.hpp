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

// One to-do of a note: newer exports write a note's tasks as `task` blocks
// beside its content, which keeps only a placeholder for each group of them.
struct EnexTask {
    std::string title;                     // text pieces of `title`, joined, not trimmed
    bool completed = false;                // `taskStatus` is "completed"
    std::optional<EnexTimestamp> due;      // `dueDate`, by the timestamp rule
    std::optional<EnexTimestamp> reminder; // `reminder` / `reminderDate`, by the timestamp rule
    // `taskGroupNoteLevelID`, trimmed: the `--en-id` of the placeholder that
    // stands for the task's group in the content.
    std::optional<std::string> group;
    // `timeZone`, trimmed: the zone (an IANA name) the due date was set in.
    std::optional<std::string> time_zone;
    // `reminder` / `timeZone`, trimmed: the zone the reminder was set in.
    std::optional<std::string> reminder_time_zone;

    bool operator==(EnexTask const&) const = default;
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
    std::vector<EnexTask> tasks; // in file order

    bool operator==(EnexNote const&) const = default;
};

// The most text one note may hold in memory while it is read: content,
// title, tags and every other kept field together (attachment data handed
// to a ResourceDataSink does not count). A note past it is refused on its
// own and reading goes on with the next one.
inline constexpr std::size_t max_note_text_bytes = std::size_t { 64 } << 20;

// A problem of the file: one the XML layer reported, or a note past
// max_note_text_bytes.
struct EnexError {
    enum class Kind { Xml, NoteTooLarge };

    std::string detail; // the XML layer's own text
    // True for a problem inside one note: that note is lost, the reader goes
    // on with the next. False for one outside every note (a broken header,
    // a file cut off or unreadable), the reader's last call.
    bool in_note = false;
    Kind kind = Kind::Xml;
    // The lost note's title, when the reader met its end before the
    // problem; nothing when the problem came first or lies in the title.
    std::optional<std::string> title;

    // "xml parse: {detail}", or the size problem's own text.
    std::string text() const;
    bool operator==(EnexError const&) const = default;
};

// Lets boost::system::result<T, EnexError>::value() throw on misuse.
[[noreturn]] void throw_exception_from_error(EnexError const& error, boost::source_location const& location);

using EnexHeadItem = boost::system::result<EnexNoteHead, EnexError>;
using EnexNoteItem = boost::system::result<EnexNote, EnexError>;

// Takes each attachment's `data` text while the full reader walks the note,
// so that an attachment is never held whole: the text of `data` (text runs
// unchanged, without entity decoding, and CDATA bodies) arrives in pieces
// in file order. With a sink, EnexResource::data stays empty.
class ResourceDataSink {
public:
    virtual ~ResourceDataSink() = default;
    // A `resource` start tag of the note being read; `index` is the place
    // its EnexResource will have in the note's `resources`.
    virtual void begin_resource(std::size_t index) = 0;
    virtual void data(std::string_view piece) = 0;
    // The resource's end tag: its EnexResource is now in the note.
    virtual void end_resource() = 0;
    // The note being read is lost (an error, or the input ended inside it):
    // nothing taken for it is wanted any more.
    virtual void drop_note() = 0;
};

// Both readers take a note's fields only from its direct children (and the
// attribute, resource and task fields only from the direct children of their
// elements), pass over every other element whole, and read `content` as
// its raw bytes up to its end tag (so CDATA sections nested inside its
// CDATA, as some exports write them, are read, not refused). Text is never
// lost to markup an exporter got wrong: an ampersand that starts no known
// reference stays as written, HTML's Latin-1 names (&nbsp; ...) are decoded,
// and a CDATA section in a title, tag or file name is read as text. A problem
// inside a note loses that note alone: it is reported, in_note set, and
// reading goes on after the note's end tag, at the same places in both
// readers, so the k-th item of one belongs to the same note as the k-th of
// the other. A problem outside every note ends the reader.

// Reads titles and guids only; errors inside the elements it passes over
// (everything but `title` and `guid`) are dropped.
void enex_pass1(ByteSource& source, std::function<void(EnexHeadItem)> const& on_note);

// Reads every note in full; any error inside a note loses that note.
void enex_pass2(ByteSource& source, std::function<void(EnexNoteItem)> const& on_note,
    ResourceDataSink* resource_data = nullptr);

// The timestamp rule: the trimmed piece's first 16 bytes as "%Y%m%dT%H%M%SZ"
// in UTC; nothing when the piece is shorter, cut inside a character, or not
// a real date and time (the caller then keeps the field as it was).
std::optional<EnexTimestamp> parse_enex_timestamp(std::string_view piece);

} // namespace velmora::enex
