#pragma once
// A small pull tokenizer for the XML of ENEX files. It reports start tags,
// end tags, empty-element tags, text runs and CDATA sections; comments,
// processing instructions (the XML declaration among them) and the document
// type are passed over. No DTD is read and no entity is expanded here: text
// and CDATA come out as raw bytes for the caller to decode.
//
// Why not expat or libxml2: their character data arrives split at entity
// references and buffer edges, and they resolve or reject entities by their
// own rules, while the readers need one event per run of text between two
// pieces of markup and decide themselves what an unknown entity means.

#include "velmora/enex/byte_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex::detail {

enum class XmlEventKind {
    StartTag,
    EndTag,
    EmptyElement, // <name ... />, reported once, never opened
    Text,         // a non-empty run of bytes between two pieces of markup
    CData,
    Error,      // the tokenizer goes on after the offending markup; a failed
                // read is returned again on every later call
    EndOfInput, // returned again on every later call
};

struct XmlEvent {
    XmlEventKind kind;
    std::string_view name;  // tag name (tags, and the end tag of a mismatch error); valid until the next call
    std::string_view error; // problem text (Error only); valid until the next call
    // An Error for a misspelt end tag the tokenizer took as the end of the
    // innermost open element (see XmlTokenizer's constructor).
    bool closed_misspelt = false;
};

// Takes the bytes of a text run or CDATA section piece by piece as they are
// read, so that a long run is never held whole.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual void bytes(std::string_view piece) = 0;
};

// Where the raw bytes of the next Text or CData event go: appended to a
// string, handed to a stream (when no string is given), or, with neither,
// discarded without being kept anywhere.
struct TextTargets {
    std::string* text = nullptr;
    std::string* cdata = nullptr;
    ByteStream* text_stream = nullptr;
    ByteStream* cdata_stream = nullptr;
    // A string target never grows past this size: what would go beyond it
    // is dropped and the tokenizer reports overflowed().
    std::size_t limit = static_cast<std::size_t>(-1);
};

// Limits that keep the tokenizer's own memory fixed whatever the file holds.
inline constexpr std::size_t max_tag_name_length = 4096;
inline constexpr std::size_t max_element_depth = 1024;

class XmlTokenizer {
public:
    // An end tag that closes nothing open, met while an element named in
    // `misspelt_closes` is the innermost one open, and one slip away from
    // its name (one byte more, less or other, or two neighbours swapped),
    // closes that element: an Error with closed_misspelt set. Done here, in
    // every state of every reader alike, so that readers that treat the
    // error differently still see the same structure after it.
    explicit XmlTokenizer(ByteSource& source, std::span<std::string_view const> misspelt_closes = {});

    XmlEvent next(TextTargets targets);

    // Number of elements currently open.
    std::size_t depth() const { return m_open_ends.size(); }

    // True once a read of the source has failed: every later event is that
    // error again.
    bool read_failed() const { return !m_read_error.empty(); }
    // True once the end of the input has been reported (as an error when
    // elements were still open).
    bool at_end() const { return m_finished || (m_source_done && m_pos >= m_end); }
    // True when a string target met its limit since the last clear.
    bool overflowed() const { return m_overflow; }
    void clear_overflow() { m_overflow = false; }

    // From here on, every byte consumed is also appended to `sink`, until
    // stop_capture(); past `limit` bytes the rest is dropped and the capture
    // counts as overflowed.
    void start_capture(std::string* sink, std::size_t limit);
    // Ends the capture; false when it overflowed.
    bool stop_capture();

private:
    bool fill();
    bool ensure(std::size_t count);
    std::uint64_t offset() const { return m_base + m_pos; }
    bool at(std::size_t ahead, char expected) const { return m_buffer[m_pos + ahead] == expected; }

    void skip_byte_order_mark();
    void scan_text(std::string* target, ByteStream* stream);
    bool scan_until_terminator(char repeated, int min_repeats, std::string* target, ByteStream* stream = nullptr);
    void capture_consumed(std::size_t upto);
    void append_bounded(std::string* target, char const* bytes, std::size_t count);
    bool skip_document_type();
    bool read_name(std::string& name);
    XmlEvent read_start_tag();
    XmlEvent read_end_tag();
    XmlEvent at_end_of_input();

    void push_open(std::string_view name);
    std::string_view open_name(std::size_t index) const;
    std::string_view top_open() const;
    void pop_open();

    XmlEvent error(std::string message);
    XmlEvent error_at(std::uint64_t where, std::string message);

    ByteSource& m_source;
    std::span<std::string_view const> m_misspelt_closes;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::uint64_t m_base = 0; // file offset of m_buffer[0]
    bool m_source_done = false;
    std::string m_read_error;
    bool m_started = false;
    bool m_finished = false;

    std::size_t m_limit = static_cast<std::size_t>(-1);
    bool m_overflow = false;
    std::string* m_capture = nullptr;
    std::size_t m_capture_from = 0; // buffer index of the first consumed byte not yet captured
    std::size_t m_capture_limit = 0;
    bool m_capture_overflow = false;

    std::string m_name;
    std::string m_error;
    // Open element names, concatenated; m_open_ends[i] is where name i ends.
    std::string m_open_names;
    std::vector<std::size_t> m_open_ends;
};

// Decodes the raw text appended to `target` from `start` on: checks UTF-8 and
// resolves the five predefined entities, numeric character references and
// HTML's names for the Latin-1 characters and a few common punctuation
// marks. An ampersand that starts no such reference (a bare '&', "&foo;")
// stays as written: exports from hand-made tools are not always well-formed
// XML, and their text must not vanish. A run that is not valid UTF-8 is
// removed again and false is returned.
bool decode_text_in_place(std::string& target, std::size_t start);

// The same for CDATA, which has no references: only the UTF-8 check.
bool check_cdata_in_place(std::string& target, std::size_t start);

} // namespace velmora::enex::detail
