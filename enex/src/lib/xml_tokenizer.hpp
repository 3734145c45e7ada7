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
    std::string_view name;  // tag name (tags only); valid until the next call
    std::string_view error; // problem text (Error only); valid until the next call
};

// Where the raw bytes of the next Text or CData event are appended; a null
// target discards them without keeping them anywhere.
struct TextTargets {
    std::string* text = nullptr;
    std::string* cdata = nullptr;
};

// Limits that keep the tokenizer's own memory fixed whatever the file holds.
inline constexpr std::size_t max_tag_name_length = 4096;
inline constexpr std::size_t max_element_depth = 1024;

class XmlTokenizer {
public:
    explicit XmlTokenizer(ByteSource& source);

    XmlEvent next(TextTargets targets);

    // Number of elements currently open.
    std::size_t depth() const { return m_open_ends.size(); }

private:
    bool fill();
    bool ensure(std::size_t count);
    std::uint64_t offset() const { return m_base + m_pos; }
    bool at(std::size_t ahead, char expected) const { return m_buffer[m_pos + ahead] == expected; }

    void skip_byte_order_mark();
    bool scan_text(std::string* target);
    bool scan_until_terminator(char repeated, int min_repeats, std::string* target);
    bool skip_document_type();
    bool read_name(std::string& name);
    XmlEvent read_start_tag();
    XmlEvent read_end_tag();
    XmlEvent at_end_of_input();

    void push_open(std::string_view name);
    std::string_view top_open() const;
    void pop_open();

    XmlEvent error(std::string message);
    XmlEvent error_at(std::uint64_t where, std::string message);

    ByteSource& m_source;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::uint64_t m_base = 0; // file offset of m_buffer[0]
    bool m_source_done = false;
    std::string m_read_error;
    bool m_started = false;
    bool m_finished = false;

    std::string m_name;
    std::string m_error;
    // Open element names, concatenated; m_open_ends[i] is where name i ends.
    std::string m_open_names;
    std::vector<std::size_t> m_open_ends;
};

// Decodes the raw text appended to `target` from `start` on: checks UTF-8 and
// resolves the five predefined entities and numeric character references.
// A run that is not valid UTF-8 or holds any other reference is removed
// again and false is returned.
bool decode_text_in_place(std::string& target, std::size_t start);

// The same for CDATA, which has no references: only the UTF-8 check.
bool check_cdata_in_place(std::string& target, std::size_t start);

} // namespace velmora::enex::detail
