/*
 * Turns a stream of text, markup and layout calls into Markdown in one growing string. Spaces and
 * breaks are not written when they are asked for: they are kept as pending state, and
 * begin_content settles them just before the next content goes out, so trailing ones leave no
 * trace in the output. Block mode also repeats the pushed prefixes at each new line and escapes
 * characters that would open a block there, while Inline mode reduces breaks to single spaces.
 * Calls to push_prefix and pop_prefix have to be paired for the nesting to come out right.
 */
#include "markdown_writer.hpp"

#include <algorithm>

namespace velmora::enex::detail {

namespace {

// A non-breaking space is not in the set, so it stays part of a word and does not collapse.
bool is_html_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters that open a block construct when they start a line.
constexpr std::string_view line_start_markers = "#>+-=~|";

} // namespace

MarkdownWriter::MarkdownWriter(WriterMode mode, bool escape_all_brackets)
    : m_mode(mode)
    , m_escape_all_brackets(escape_all_brackets)
{
}

void MarkdownWriter::text(std::string_view html_text)
{
    // A run of white space only sets the same flag again, so it comes out as one space at most: "a
    // \n b" gives "a b".
    std::size_t i = 0;
    while (i < html_text.size()) {
        if (is_html_space(html_text[i])) {
            space();
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < html_text.size() && !is_html_space(html_text[end]))
            ++end;
        write_word(html_text.substr(i, end - i));
        i = end;
    }
}

void MarkdownWriter::markup(std::string_view markdown)
{
    if (markdown.empty())
        return;
    begin_content();
    m_out += markdown;
    m_at_line_start = false;
}

void MarkdownWriter::space()
{
    // White space before the first content of an inline piece is reported through
    // had_leading_space and never written into the piece itself.
    if (m_out.empty() && m_mode == WriterMode::Inline) {
        m_leading_space = true;
        return;
    }
    m_pending_space = true;
}

void MarkdownWriter::line_break()
{
    if (m_mode == WriterMode::Inline) {
        space();
        return;
    }
    // Two breaks in a row read as the end of a paragraph.
    ++m_pending_breaks;
    separate(m_pending_breaks >= 2 ? Separation::Blank : Separation::HardBreak);
}

void MarkdownWriter::separate(Separation separation)
{
    if (separation == Separation::None)
        return;
    if (m_mode == WriterMode::Inline) {
        space();
        return;
    }
    // Relies on the order of the Separation values: a request can strengthen what is pending but
    // not weaken it, so a HardBreak after a Blank leaves it Blank.
    m_pending = std::max(m_pending, separation);
    m_pending_space = false;
}

// Unlike separate, this can also weaken what is pending, and it restarts the count of line breaks.
void MarkdownWriter::set_separation(Separation separation)
{
    if (m_mode == WriterMode::Inline)
        return;
    m_pending = separation;
    m_pending_breaks = 0;
    m_pending_space = false;
}

void MarkdownWriter::code_block(std::string_view code)
{
    if (m_mode == WriterMode::Inline) {
        text(code);
        return;
    }
    // Browsers drop a line feed right after <pre>; trailing ones carry nothing.
    if (code.starts_with('\n'))
        code.remove_prefix(1);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r'))
        code.remove_suffix(1);

    // The fence has to be longer than the longest run of backticks in the code, or such a run
    // could close it: a run of 4 gives a fence of 5, no backticks give the minimum of 3.
    std::size_t longest_run = 0;
    std::size_t run = 0;
    for (char const c : code) {
        run = c == '`' ? run + 1 : 0;
        longest_run = std::max(longest_run, run);
    }
    std::string const fence(std::max<std::size_t>(3, longest_run + 1), '`');

    separate(Separation::Blank);
    begin_content();
    m_out += fence;
    std::size_t start = 0;
    // Empty code skips the loop and leaves the two fences on adjoining lines. Otherwise each line
    // gets the prefixes, which keeps the block inside its quote or list item.
    while (start <= code.size() && !code.empty()) {
        std::size_t end = code.find('\n', start);
        if (end == std::string_view::npos)
            end = code.size();
        m_out += '\n';
        write_line_prefix();
        std::string_view line = code.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        m_out += line;
        start = end + 1;
        if (end == code.size())
            break;
    }
    m_out += '\n';
    write_line_prefix();
    m_out += fence;
    m_at_line_start = false;
    separate(Separation::Blank);
}

void MarkdownWriter::push_prefix(std::string first, std::string rest)
{
    // Compared before the strings are moved from. Equal strings mean a prefix that repeats
    // unchanged, which gets none of the list item handling.
    bool const is_list_item = first != rest;
    m_prefixes.push_back(Prefix {
        .first = std::move(first),
        .rest = std::move(rest),
        .first_written = false,
        .separation_at_start = m_pending,
        .is_list_item = is_list_item,
    });
}

void MarkdownWriter::pop_prefix()
{
    if (m_prefixes.empty())
        return;
    // Read before the prefix is destroyed. An item that wrote nothing leaves the pending
    // separation as it was.
    bool const wrote_item = m_prefixes.back().is_list_item && m_prefixes.back().first_written;
    m_prefixes.pop_back();
    // List items follow each other on plain lines, whatever blocks they held.
    if (wrote_item)
        set_separation(Separation::Line);
}

bool MarkdownWriter::in_list_item() const
{
    return std::any_of(m_prefixes.begin(), m_prefixes.end(), [](Prefix const& prefix) { return prefix.is_list_item; });
}

bool MarkdownWriter::starts_list_item() const
{
    return !m_prefixes.empty() && m_prefixes.back().is_list_item && !m_prefixes.back().first_written;
}

bool MarkdownWriter::at_line_start() const
{
    return m_mode == WriterMode::Block && (m_out.empty() || m_pending != Separation::None);
}

void MarkdownWriter::begin_content()
{
    if (m_mode == WriterMode::Inline) {
        if (m_pending_space && !m_out.empty())
            m_out += ' ';
        m_pending_space = false;
        return;
    }

    Separation separation = m_pending;
    // The first content of a list item: what stood before the item counts,
    // not the blocks opened inside it before any text. Items that start on
    // one line ("- - B") count what stood before the outermost.
    if (!m_prefixes.empty() && m_prefixes.back().is_list_item && !m_prefixes.back().first_written) {
        separation = Separation::Line;
        // Walks outwards from the innermost prefix up to the first one already written and keeps
        // the strongest separation: with Blank before the outer item and None before the inner
        // one, the result is Blank.
        for (auto prefix = m_prefixes.rbegin(); prefix != m_prefixes.rend() && !prefix->first_written; ++prefix)
            separation = std::max(separation, prefix->separation_at_start);
    }

    // Nothing stands before the first content, so a pending separation is dropped and only the
    // prefixes are written.
    if (m_out.empty()) {
        write_line_prefix();
    } else {
        switch (separation) {
        case Separation::None:
            if (m_pending_space && !m_at_line_start)
                m_out += ' ';
            break;
        case Separation::HardBreak:
            m_out += "\\\n";
            write_line_prefix();
            break;
        case Separation::Line:
            m_out += '\n';
            write_line_prefix();
            break;
        case Separation::Blank: {
            // This line feed ends the current line; the one after blank_prefix ends the empty
            // line.
            m_out += '\n';
            std::string blank_prefix;
            // Only prefixes already begun: a quote about to start has no
            // marker on the empty line before it.
            for (auto const& prefix : m_prefixes) {
                if (prefix.first_written)
                    blank_prefix += prefix.rest;
            }
            // Cuts "> " down to ">" and an indentation of spaces to nothing, so the empty line has
            // no trailing spaces.
            while (!blank_prefix.empty() && blank_prefix.back() == ' ')
                blank_prefix.pop_back();
            m_out += blank_prefix;
            m_out += '\n';
            write_line_prefix();
            break;
        }
        }
    }
    m_pending = Separation::None;
    m_pending_breaks = 0;
    m_pending_space = false;
}

void MarkdownWriter::write_line_prefix()
{
    // Outer prefixes come first. With "- " as first and two spaces as rest, the marker goes out
    // once and later lines are indented to match.
    for (auto& prefix : m_prefixes) {
        if (!prefix.first_written) {
            m_out += prefix.first;
            prefix.first_written = true;
        } else {
            m_out += prefix.rest;
        }
    }
    m_at_line_start = true;
}

void MarkdownWriter::write_word(std::string_view word)
{
    // Has to run before start is taken, as it may append a space, line feeds and prefixes that are
    // not part of the word.
    begin_content();
    // Escaped straight onto the output: a word is written once per word of
    // every note, and a buffer of its own would cost an allocation each.
    std::size_t const start = m_out.size();
    for (std::size_t i = 0; i < word.size(); ++i) {
        char const c = word[i];
        char const next = i + 1 < word.size() ? word[i + 1] : '\0';
        switch (c) {
        case '\\':
        case '*':
        case '_':
        case '`':
        case '<':
            m_out += '\\';
            m_out += c;
            break;
        case '&':
            // Only where it could start a character reference.
            if (is_ascii_alnum(next) || next == '#')
                m_out += '\\';
            m_out += c;
            break;
        case '[':
            if (m_escape_all_brackets)
                m_out += '\\';
            m_out += c;
            break;
        case ']':
            // A bracket closes a link only before '(', '[' or ':' (or inside link text).
            if (m_escape_all_brackets || next == '(' || next == '[' || next == ':')
                m_out += '\\';
            m_out += c;
            break;
        default:
            m_out += c;
        }
    }
    // The view points into m_out and is no longer valid after an insert, so each branch below
    // inserts at most once, as its last step.
    std::string_view const escaped = std::string_view(m_out).substr(start);
    if (m_mode == WriterMode::Block && m_at_line_start && !escaped.empty()) {
        // Tests the escaped text: a leading '*' already has its backslash and gets no second one.
        if (line_start_markers.find(escaped.front()) != std::string_view::npos) {
            m_out.insert(start, 1, '\\');
        } else {
            // "12." or "12)" would start an ordered list.
            std::size_t digits = 0;
            while (digits < escaped.size() && escaped[digits] >= '0' && escaped[digits] <= '9')
                ++digits;
            // "12." has two digits, so the backslash goes in at start + 2 and gives "12\."; a bare
            // "12" stays as it is.
            if (digits > 0 && digits < escaped.size() && (escaped[digits] == '.' || escaped[digits] == ')'))
                m_out.insert(start + digits, 1, '\\');
        }
    }
    m_at_line_start = false;
}

std::string markdown_destination(std::string_view url)
{
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string destination;
    destination.reserve(url.size());
    for (char const c : url) {
        // Unsigned, so that the bytes of UTF-8 sequences do not turn negative and pass for control
        // characters; they are copied unchanged.
        auto const byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '<' || c == '>') {
            destination += '%';
            // One hex digit for each half of the byte: a space, 0x20, becomes "%20". A '%' already
            // in the URL is left alone, so existing escapes are not encoded twice.
            destination += hex_digits[byte >> 4];
            destination += hex_digits[byte & 0x0F];
        } else if (c == '(' || c == ')' || c == '\\') {
            destination += '\\';
            destination += c;
        } else {
            destination += c;
        }
    }
    return destination;
}

} // namespace velmora::enex::detail
