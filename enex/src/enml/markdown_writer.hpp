#pragma once
// Builds Markdown text from a walk over an HTML tree: collapses white space
// as a browser would, escapes what Markdown would otherwise read as markup,
// and lays out blocks, list items, quotes and line breaks.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex::detail {

enum class Separation {
    None,
    HardBreak, // a line break inside a paragraph
    Line,      // a new line (between list items)
    Blank,     // an empty line (between blocks)
};

enum class WriterMode {
    Block,  // whole document: blocks, prefixes, line breaks
    Inline, // one line of inline content (link text, heading, emphasis)
};

class MarkdownWriter {
public:
    explicit MarkdownWriter(WriterMode mode, bool escape_all_brackets = false);

    // An HTML text node: white space collapses, Markdown syntax is escaped.
    void text(std::string_view html_text);
    // Markdown produced elsewhere (a link, an image, emphasis), written as is.
    void markup(std::string_view markdown);
    // A boundary that reads as white space (between inline pieces).
    void space();
    void line_break();
    // What must stand between what was written and the next content.
    void separate(Separation separation);
    // Replaces the pending separation (a list item ends with a plain line).
    void set_separation(Separation separation);
    // A fenced code block (Block mode) or a code span's text (Inline mode).
    void code_block(std::string_view code);

    // Lines written while a prefix is pushed start with it; the first line
    // with `first` (a list marker), later ones with `rest`.
    void push_prefix(std::string first, std::string rest);
    void pop_prefix();
    bool in_list_item() const;
    // A list item's marker is pushed and nothing of the item written yet.
    bool starts_list_item() const;
    // The next content starts a line of its own (a block, a list item or
    // after a line break) rather than following inline content.
    bool at_line_start() const;
    Separation pending_separation() const { return m_pending; }
    std::size_t size() const { return m_out.size(); }

    bool escapes_all_brackets() const { return m_escape_all_brackets; }
    bool empty() const { return m_out.empty(); }
    bool had_leading_space() const { return m_leading_space; }
    bool has_trailing_space() const { return m_pending_space; }
    std::string take() { return std::move(m_out); }

private:
    struct Prefix {
        std::string first;
        std::string rest;
        bool first_written = false;
        Separation separation_at_start = Separation::None;
        bool is_list_item = false;
    };

    void begin_content();
    void write_line_prefix();
    void write_word(std::string_view word);

    WriterMode m_mode;
    bool m_escape_all_brackets;
    std::string m_out;
    Separation m_pending = Separation::None;
    int m_pending_breaks = 0;
    bool m_pending_space = false;
    bool m_leading_space = false;
    bool m_at_line_start = true;
    std::vector<Prefix> m_prefixes;
};

// Markdown escaping of a link or image destination.
std::string markdown_destination(std::string_view url);

} // namespace velmora::enex::detail
