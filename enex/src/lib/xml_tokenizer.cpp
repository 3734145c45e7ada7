/*
 * Turns a byte stream of XML into events, one per call, through a fixed-size read buffer, and lets
 * the caller read on after malformed markup. next() looks at the bytes after '<' to pick a
 * scanner, while fill() and ensure() bring in more input as the scanners need it. Text and CDATA
 * go to the caller's targets as raw bytes; decode_text_in_place and check_cdata_in_place are
 * separate steps for the collected strings. Start and end tags maintain a stack of open names,
 * which is how mismatches are found. A failed read is remembered and takes the place of later
 * errors.
 */
#include "xml_tokenizer.hpp"

#include "velmora/enex/reader.hpp"
#include "velmora/common/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>

namespace velmora::enex::detail {

namespace {

bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// '<' ends a name so that "<a<b>" yields the name "a" and read_start_tag can report the second
// '<'.
bool ends_name(char c)
{
    return is_xml_space(c) || c == '/' || c == '>' || c == '<';
}

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

// The buffer starts uninitialised; only the bytes from m_pos up to m_end hold input.
XmlTokenizer::XmlTokenizer(ByteSource& source, std::span<std::string_view const> misspelt_closes)
    : m_source(source)
    , m_misspelt_closes(misspelt_closes)
    , m_buffer(std::make_unique_for_overwrite<char[]>(read_buffer_size))
{
}

// Returns whether a byte is available at m_pos, and reads only when the buffer is used up. A
// refill overwrites the buffer, so pointers into it must be taken anew after each call. A read of
// zero bytes is final: m_source_done stops further reads.
bool XmlTokenizer::fill()
{
    if (m_pos < m_end)
        return true;
    if (m_source_done)
        return false;
    // Captured bytes must be saved before the read overwrites them, and m_base must take in the
    // old m_end before that is reset, or reported positions would drift.
    if (m_capture)
        capture_consumed(m_end);
    m_capture_from = 0;
    m_base += m_end;
    m_pos = 0;
    m_end = 0;
    auto outcome = m_source.read(std::span(m_buffer.get(), read_buffer_size));
    if (auto* failure = std::get_if<std::string>(&outcome)) {
        // A non-empty m_read_error is also the failure flag, so an empty message needs a
        // substitute; otherwise the failure would pass for a normal end of input.
        m_read_error = failure->empty() ? std::string("unknown error") : std::move(*failure);
        m_source_done = true;
        return false;
    }
    m_end = std::get<std::size_t>(outcome);
    if (m_end == 0) {
        m_source_done = true;
        return false;
    }
    return true;
}

// Makes `count` bytes from the current position available in the buffer,
// moving the unread rest to its front when needed. False at end of input.
bool XmlTokenizer::ensure(std::size_t count)
{
    // Loops because one read may deliver fewer bytes than wanted. count must not exceed
    // read_buffer_size, or a full buffer would leave an empty span to read into; the largest
    // request here is 9. On false the remaining bytes stay unread, so the caller can still look at
    // them.
    while (m_end - m_pos < count) {
        if (m_source_done)
            return false;
        // Only the first pass can find m_pos above zero. The consumed bytes are captured before
        // the move discards them.
        if (m_pos > 0) {
            if (m_capture)
                capture_consumed(m_pos);
            m_capture_from = 0;
            std::memmove(m_buffer.get(), m_buffer.get() + m_pos, m_end - m_pos);
            m_base += m_pos;
            m_end -= m_pos;
            m_pos = 0;
        }
        auto outcome = m_source.read(std::span(m_buffer.get() + m_end, read_buffer_size - m_end));
        if (auto* failure = std::get_if<std::string>(&outcome)) {
            m_read_error = failure->empty() ? std::string("unknown error") : std::move(*failure);
            m_source_done = true;
            return false;
        }
        std::size_t const count_read = std::get<std::size_t>(outcome);
        if (count_read == 0) {
            m_source_done = true;
            return false;
        }
        m_end += count_read;
    }
    return true;
}

// Lets a capture span many buffer loads by copying the consumed bytes from m_capture_from up to
// upto. A piece that would pass the limit is left out whole and nothing is added after it, so the
// sink holds an unbroken beginning. m_capture must be set.
void XmlTokenizer::capture_consumed(std::size_t upto)
{
    if (upto <= m_capture_from)
        return;
    std::size_t const count = upto - m_capture_from;
    if (!m_capture_overflow && m_capture->size() + count <= m_capture_limit)
        m_capture->append(m_buffer.get() + m_capture_from, count);
    else
        m_capture_overflow = true;
    m_capture_from = upto;
}

// The limit applies to the whole size of the sink, including what it held before. The sink must
// outlive the capture, since refills write to it.
void XmlTokenizer::start_capture(std::string* sink, std::size_t limit)
{
    m_capture = sink;
    m_capture_from = m_pos;
    m_capture_limit = limit;
    m_capture_overflow = false;
}

// Adds the bytes consumed since the last refill. False means the sink was cut short by the limit.
bool XmlTokenizer::stop_capture()
{
    if (m_capture)
        capture_consumed(m_pos);
    m_capture = nullptr;
    return !m_capture_overflow;
}

void XmlTokenizer::skip_byte_order_mark()
{
    if (ensure(3) && m_buffer[m_pos] == '\xEF' && m_buffer[m_pos + 1] == '\xBB' && m_buffer[m_pos + 2] == '\xBF')
        m_pos += 3;
}

// Keeps as much as fits: with a limit of 10 and 8 bytes held, 5 more bytes add 2 and set
// m_overflow. The cut is made by bytes and may fall inside a character.
void XmlTokenizer::append_bounded(std::string* target, char const* bytes, std::size_t count)
{
    if (target->size() + count <= m_limit) {
        target->append(bytes, count);
        return;
    }
    m_overflow = true;
    if (target->size() < m_limit)
        target->append(bytes, m_limit - target->size());
}

// Comments, processing instructions and document types are passed over in the loop and give no
// event when well formed. Text on both sides of one arrives separately: "a<!--x-->b" gives two
// Text events. The targets and the limit hold for this call only.
XmlEvent XmlTokenizer::next(TextTargets targets)
{
    m_limit = targets.limit;
    if (m_finished) {
        // A failed read is reported again on every call: a caller that drops
        // one error and reads on must not take the failure for the end.
        if (!m_read_error.empty())
            return error({});
        return { XmlEventKind::EndOfInput, {}, {} };
    }
    if (!m_started) {
        m_started = true;
        skip_byte_order_mark();
    }
    while (true) {
        if (!fill())
            return at_end_of_input();
        if (m_buffer[m_pos] != '<') {
            scan_text(targets.text, targets.text_stream);
            return { XmlEventKind::Text, {}, {} };
        }
        std::uint64_t const markup_start = offset();
        // Consuming the lone '<' lets the next call reach the end of input instead of meeting the
        // same byte again.
        if (!ensure(2)) {
            ++m_pos;
            return error_at(markup_start, "unexpected end of input after '<'");
        }
        char const second = m_buffer[m_pos + 1];
        if (second == '/')
            return read_end_tag();
        if (second == '?') {
            m_pos += 2;
            if (!scan_until_terminator('?', 1, nullptr))
                return error_at(markup_start, "unterminated processing instruction");
            continue;
        }
        if (second != '!')
            return read_start_tag();

        // The opening dashes are consumed first so that they can't count towards the terminator:
        // "<!-->" still leaves the comment open.
        if (ensure(4) && at(2, '-') && at(3, '-')) {
            m_pos += 4;
            if (!scan_until_terminator('-', 2, nullptr))
                return error_at(markup_start, "unterminated comment");
            continue;
        }
        if (ensure(9) && std::memcmp(m_buffer.get() + m_pos, "<![CDATA[", 9) == 0) {
            m_pos += 9;
            if (!scan_until_terminator(']', 2, targets.cdata, targets.cdata ? nullptr : targets.cdata_stream))
                return error_at(markup_start, "unterminated CDATA section");
            return { XmlEventKind::CData, {}, {} };
        }
        // The keyword is compared in upper case, so "<!doctype html>" is accepted as well.
        if (ensure(9)) {
            bool is_doctype = true;
            constexpr std::string_view doctype = "<!DOCTYPE";
            for (std::size_t i = 0; i < doctype.size(); ++i)
                is_doctype = is_doctype && ascii_upper(m_buffer[m_pos + i]) == doctype[i];
            if (is_doctype) {
                m_pos += doctype.size();
                if (!skip_document_type())
                    return error_at(markup_start, "unterminated document type declaration");
                continue;
            }
        }
        // Only "<!" is consumed, so what follows, up to the next '<', comes back as text.
        m_pos += 2;
        return error_at(markup_start, "unknown markup declaration after '<!'");
    }
}

// Stops in front of the next '<' and leaves it for next(). A string target takes precedence over
// the stream, and with neither the text is dropped. References are passed on undecoded, and a
// stream may get one text in several pieces.
void XmlTokenizer::scan_text(std::string* target, ByteStream* stream)
{
    while (fill()) {
        char const* begin = m_buffer.get() + m_pos;
        std::size_t const available = m_end - m_pos;
        auto const* markup = static_cast<char const*>(std::memchr(begin, '<', available));
        std::size_t const count = markup ? static_cast<std::size_t>(markup - begin) : available;
        if (target)
            append_bounded(target, begin, count);
        else if (stream)
            stream->bytes(std::string_view(begin, count));
        m_pos += count;
        if (markup)
            return;
    }
}

// Scans past the terminator made of `min_repeats` times `repeated` and '>'
// ("-->", "]]>", "?>"), appending what lies before it to `target`. False at
// end of input, with nothing appended.
bool XmlTokenizer::scan_until_terminator(char repeated, int min_repeats, std::string* target, ByteStream* stream)
{
    // The target may already hold data from before this section, so later trimming must not go
    // below this size.
    std::size_t const start_size = target ? target->size() : 0;
    // Counts the repeated characters directly before the cursor and survives refills, so a
    // terminator split between two reads is still found. Longer runs match too: in "]]]>" the
    // first ']' is data.
    int run = 0;
    if (stream) {
        // The last `min_repeats` repeated characters seen may open the
        // terminator: they are held back (only counted, they are all the
        // same character) until the next byte shows what they are.
        std::size_t held = 0;
        // count covers the held characters first and then bytes of chunk. The held ones are no
        // longer in the buffer, so they are rebuilt from `repeated`.
        auto const emit = [&](char const* chunk, std::size_t count) {
            std::size_t const from_held = std::min(held, count);
            if (from_held > 0)
                stream->bytes(std::string(from_held, repeated));
            if (count > from_held)
                stream->bytes(std::string_view(chunk, count - from_held));
        };
        std::size_t const keep = static_cast<std::size_t>(min_repeats);
        while (fill()) {
            char const* const chunk = m_buffer.get() + m_pos;
            char const* const end = m_buffer.get() + m_end;
            char const* cursor = chunk;
            while (cursor < end) {
                if (run == 0) {
                    auto const* hit = static_cast<char const*>(std::memchr(cursor, repeated, end - cursor));
                    if (!hit) {
                        cursor = end;
                        break;
                    }
                    cursor = hit + 1;
                    run = 1;
                    continue;
                }
                char const byte = *cursor++;
                if (byte == repeated) {
                    ++run;
                    continue;
                }
                if (byte == '>' && run >= min_repeats) {
                    // Everything before the terminator is data.
                    emit(chunk, held + static_cast<std::size_t>(cursor - 1 - chunk) - keep);
                    m_pos = cursor - m_buffer.get();
                    return true;
                }
                run = 0;
            }
            // If a load ends in "ab]]", total is 4 and withheld is 2, so "ab" goes out. If the
            // next load begins with "]>", run reaches 3 and emit gets 2 + 1 - 2 = 1, which sends
            // the one ']' that is data.
            std::size_t const total = held + static_cast<std::size_t>(end - chunk);
            std::size_t const withheld = std::min(static_cast<std::size_t>(run), keep);
            emit(chunk, total - withheld);
            held = withheld;
            m_pos = m_end;
        }
        // The stream has already received all but the held characters; unlike a string target, it
        // can't be rolled back.
        return false;
    }
    while (fill()) {
        char const* const chunk = m_buffer.get() + m_pos;
        char const* const end = m_buffer.get() + m_end;
        char const* cursor = chunk;
        while (cursor < end) {
            if (run == 0) {
                auto const* hit = static_cast<char const*>(std::memchr(cursor, repeated, end - cursor));
                if (!hit) {
                    cursor = end;
                    break;
                }
                cursor = hit + 1;
                run = 1;
                continue;
            }
            char const byte = *cursor++;
            if (byte == repeated) {
                ++run;
                continue;
            }
            if (byte == '>' && run >= min_repeats) {
                if (target) {
                    // The terminator's bytes were appended with an earlier
                    // chunk when it straddles a buffer edge.
                    std::size_t const terminator = static_cast<std::size_t>(min_repeats) + 1;
                    // Counts this load's bytes up to and including '>'. If "]]" ended the previous
                    // load, here is 1 and terminator is 3, so the 2 bytes appended earlier are cut
                    // off the target again.
                    std::size_t const here = static_cast<std::size_t>(cursor - chunk);
                    if (here >= terminator) {
                        append_bounded(target, chunk, here - terminator);
                    } else {
                        std::size_t const earlier = terminator - here;
                        target->resize(target->size() >= start_size + earlier ? target->size() - earlier : start_size);
                    }
                }
                m_pos = cursor - m_buffer.get();
                return true;
            }
            run = 0;
        }
        if (target)
            append_bounded(target, chunk, cursor - chunk);
        m_pos = m_end;
    }
    if (target)
        target->resize(start_size);
    return false;
}

// Passes over a document type declaration, an internal subset in brackets
// included; quoted literals and comments in it may hold '>' or ']'.
bool XmlTokenizer::skip_document_type()
{
    char quote = 0;
    // A '>' ends the declaration only at depth 0 and outside quotes, so `<!DOCTYPE a [<!ENTITY b
    // ">">]>` ends at its last '>'.
    int subset_depth = 0;
    while (fill()) {
        char const byte = m_buffer[m_pos++];
        if (quote) {
            if (byte == quote)
                quote = 0;
            continue;
        }
        // The '<' is already consumed, so at(0) tests the byte after it. Comments and processing
        // instructions are skipped whole because an apostrophe in one, as in "don't", would open a
        // quote and hide the real end. Other declarations simply run on through the loop.
        if (subset_depth > 0 && byte == '<') {
            if (ensure(3) && at(0, '!') && at(1, '-') && at(2, '-')) {
                m_pos += 3;
                if (!scan_until_terminator('-', 2, nullptr))
                    return false;
            } else if (ensure(1) && at(0, '?')) {
                m_pos += 1;
                if (!scan_until_terminator('?', 1, nullptr))
                    return false;
            }
            continue;
        }
        switch (byte) {
        case '"':
        case '\'':
            quote = byte;
            break;
        case '[':
            ++subset_depth;
            break;
        case ']':
            if (subset_depth > 0)
                --subset_depth;
            break;
        case '>':
            if (subset_depth == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// Reads a tag name into `name`; false when it is longer than the limit (the
// rest of it is consumed).
bool XmlTokenizer::read_name(std::string& name)
{
    // The caller clears name first, as a name split between loads is appended piece by piece. The
    // first piece that doesn't fit turns this false for good, yet the loop runs on to the end of
    // the name. The byte that ends the name is left unread.
    bool within_limit = true;
    while (fill()) {
        char const* const begin = m_buffer.get() + m_pos;
        char const* cursor = begin;
        char const* const end = m_buffer.get() + m_end;
        while (cursor < end && !ends_name(*cursor))
            ++cursor;
        std::size_t const count = cursor - begin;
        if (within_limit && name.size() + count <= max_tag_name_length)
            name.append(begin, count);
        else
            within_limit = false;
        m_pos += count;
        if (cursor < end)
            break;
    }
    return within_limit;
}

namespace {

// Whether `written` is `meant` with at most one slip: one byte more, one
// less, one other, or two neighbours swapped.
bool within_one_slip(std::string_view written, std::string_view meant)
{
    // Cutting the common beginning leaves any slip at the very start of the two remainders, so
    // each kind of slip needs just one comparison of what follows it.
    std::size_t const shorter = std::min(written.size(), meant.size());
    std::size_t same = 0;
    while (same < shorter && written[same] == meant[same])
        ++same;
    std::string_view const a = written.substr(same);
    std::string_view const b = meant.substr(same);
    if (a.size() == b.size()) {
        if (a.size() <= 1 || a.substr(1) == b.substr(1))
            return true;
        // Both remainders have at least two bytes here. "contnet" against "content" leaves "net"
        // and "ent": the first two bytes are swapped and the rest, "t", agrees.
        return a[0] == b[1] && a[1] == b[0] && a.substr(2) == b.substr(2);
    }
    if (a.size() == b.size() + 1)
        return a.substr(1) == b;
    if (b.size() == a.size() + 1)
        return b.substr(1) == a;
    return false;
}

} // namespace

// Pushes the element only when the tag is complete and not empty. After an error nothing is
// pushed, and the next call continues from where scanning stopped.
XmlEvent XmlTokenizer::read_start_tag()
{
    std::uint64_t const start = offset();
    ++m_pos; // '<'
    m_name.clear();
    if (!read_name(m_name))
        return error_at(start, "tag name longer than " + std::to_string(max_tag_name_length) + " bytes");
    if (m_name.empty())
        return error_at(start, "expected a tag name after '<'");

    // Attributes are never read; only their quotes matter, since a quoted
    // value may hold '>' or '/'.
    char quote = 0;
    // Holds the last byte outside quotes that isn't a space, which tells whether the tag closes
    // itself: `<a b="x" / >` ends with '/', while `<a b="/">` ends with the quote.
    char last = 0;
    while (true) {
        if (!fill())
            return error_at(start, "unexpected end of input inside tag <" + m_name + ">");
        char const byte = m_buffer[m_pos];
        if (quote) {
            ++m_pos;
            if (byte == quote) {
                quote = 0;
                last = byte;
            }
            continue;
        }
        if (byte == '"' || byte == '\'') {
            quote = byte;
            last = byte;
            ++m_pos;
            continue;
        }
        if (byte == '>') {
            ++m_pos;
            break;
        }
        // The '<' stays unread, so after a tag that lacks its '>' the next call starts on the
        // following tag.
        if (byte == '<')
            return error_at(offset(), "unexpected '<' inside tag <" + m_name + ">");
        ++m_pos;
        if (!is_xml_space(byte))
            last = byte;
    }

    // An empty element gets this one event; it never enters the stack and no EndTag follows.
    if (last == '/')
        return { XmlEventKind::EmptyElement, m_name, {} };
    // The tag has been consumed, so reading can go on, but the element isn't on the stack. Its own
    // end tag will be matched against the elements around it.
    if (m_open_ends.size() >= max_element_depth)
        return error_at(start, "elements nested deeper than " + std::to_string(max_element_depth));
    push_open(m_name);
    return { XmlEventKind::StartTag, m_name, {} };
}

XmlEvent XmlTokenizer::read_end_tag()
{
    std::uint64_t const start = offset();
    m_pos += 2; // "</"
    m_name.clear();
    if (!read_name(m_name))
        return error_at(start, "tag name longer than " + std::to_string(max_tag_name_length) + " bytes");
    if (m_name.empty())
        return error_at(start, "expected a tag name after '</'");
    // Space is allowed before the '>', as in "</note >", but not before the name.
    while (fill() && is_xml_space(m_buffer[m_pos]))
        ++m_pos;
    if (!fill())
        return error_at(start, "unexpected end of input inside end tag </" + m_name + ">");
    // The offending byte is left unread and the stack stays unchanged, so the rest of the tag is
    // read as ordinary input.
    if (m_buffer[m_pos] != '>')
        return error_at(start, "malformed end tag </" + m_name + ">");
    ++m_pos;

    if (m_open_ends.empty())
        return error_at(start, "unexpected end tag </" + m_name + ">");
    if (top_open() != m_name) {
        // An end tag closes the innermost open element of its name, and the
        // elements left open inside it with it; one that closes nothing
        // open is passed over. Either way reading goes on in step with the
        // file's own structure: a missing end tag (an HTML <br>) does not
        // close the wrong elements, and a stray one closes none.
        std::string message = "mismatched end tag: expected </" + std::string(top_open()) + ">, found </" + m_name + ">";
        // Searches outwards from the innermost element and ends as the one-based position of the
        // match, or 0. With note, div and br open, "</div>" gives 2; popping while the size is at
        // least 2 removes br and div and leaves note.
        std::size_t open = m_open_ends.size();
        while (open > 0 && open_name(open - 1) != m_name)
            --open;
        // A misspelling is considered only when no open element has the name as written, and only
        // for an innermost element listed in m_misspelt_closes. If "content" is listed and
        // innermost, "</contnet>" closes it.
        bool misspelt = false;
        if (open > 0) {
            while (m_open_ends.size() >= open)
                pop_open();
        } else if (std::find(m_misspelt_closes.begin(), m_misspelt_closes.end(), top_open()) != m_misspelt_closes.end()
            && within_one_slip(m_name, top_open())) {
            misspelt = true;
            pop_open();
        }
        // No EndTag event follows for the elements popped above; this error, with its name and
        // closed_misspelt, is all the caller gets.
        XmlEvent event = error_at(start, std::move(message));
        event.name = m_name;
        event.closed_misspelt = misspelt;
        return event;
    }
    pop_open();
    return { XmlEventKind::EndTag, m_name, {} };
}

// Unclosed elements give a single error that names the innermost one. m_finished is already set by
// then, so the next call returns EndOfInput.
XmlEvent XmlTokenizer::at_end_of_input()
{
    if (!m_read_error.empty())
        return error("read failed: " + m_read_error);
    m_finished = true;
    if (!m_open_ends.empty()) {
        std::string message = "unexpected end of input: <" + std::string(top_open()) + "> is not closed";
        m_open_names.clear();
        m_open_ends.clear();
        return error(std::move(message));
    }
    return { XmlEventKind::EndOfInput, {}, {} };
}

// Open names are stored back to back, with the end of each kept in m_open_ends: note and then
// title give "notetitle" with ends 4 and 9. Pushing a name thus needs no string of its own.
void XmlTokenizer::push_open(std::string_view name)
{
    m_open_names.append(name);
    m_open_ends.push_back(m_open_names.size());
}

// A name begins where the one below it ends. With ends 4 and 9, index 1 gives the 5 bytes from 4
// on. index must be below the size of m_open_ends.
std::string_view XmlTokenizer::open_name(std::size_t index) const
{
    std::size_t const end = m_open_ends[index];
    std::size_t const begin = index > 0 ? m_open_ends[index - 1] : 0;
    return std::string_view(m_open_names).substr(begin, end - begin);
}

// The stack must not be empty, or the index would wrap around.
std::string_view XmlTokenizer::top_open() const
{
    return open_name(m_open_ends.size() - 1);
}

// The end mark goes first, so back() is then the end of the name below, which is the length to
// keep.
void XmlTokenizer::pop_open()
{
    m_open_ends.pop_back();
    m_open_names.resize(m_open_ends.empty() ? 0 : m_open_ends.back());
}

// Error events are built here so that a failed read overrides the caller's message, which may only
// describe its effect, such as an unterminated comment. An ordinary error leaves m_finished alone,
// so the caller may read on.
XmlEvent XmlTokenizer::error(std::string message)
{
    // A failed read explains every later problem; it ends the input.
    if (!m_read_error.empty()) {
        m_finished = true;
        m_error = "read failed: " + m_read_error;
    } else {
        m_error = std::move(message);
    }
    return { XmlEventKind::Error, {}, m_error };
}

XmlEvent XmlTokenizer::error_at(std::uint64_t where, std::string message)
{
    if (!m_read_error.empty())
        return error({});
    return error(std::move(message) + " at byte " + std::to_string(where));
}

namespace {

// Filters numeric references: zero, most control characters, surrogates, 0xFFFE and 0xFFFF are
// refused, so "&#0;" stays in the text as written.
bool is_xml_char(std::uint32_t code_point)
{
    return code_point == 0x9 || code_point == 0xA || code_point == 0xD || (code_point >= 0x20 && code_point <= 0xD7FF)
        || (code_point >= 0xE000 && code_point <= 0xFFFD) || (code_point >= 0x10000 && code_point <= 0x10FFFF);
}

// HTML's names for the Latin-1 characters U+00A0 to U+00FF, in code point
// order. XML defines none of them, yet exports written by hand-made tools
// carry them in titles and tags as HTML does.
constexpr std::array<std::string_view, 96> latin1_entities = {
    "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo", "not", "shy", "reg",
    "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot", "cedil", "sup1", "ordm", "raquo", "frac14",
    "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave",
    "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde",
    "Ouml", "times", "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc",
    "atilde", "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml",
    "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave", "uacute", "ucirc", "uuml",
    "yacute", "thorn", "yuml",
};

struct NamedCharacter {
    std::string_view name;
    std::uint32_t code_point;
};

// The five XML defines, and the punctuation word processors put into
// titles that HTML names.
constexpr std::array<NamedCharacter, 15> other_entities = { {
    { "lt", '<' },
    { "gt", '>' },
    { "amp", '&' },
    { "apos", '\'' },
    { "quot", '"' },
    { "ndash", 0x2013 },
    { "mdash", 0x2014 },
    { "lsquo", 0x2018 },
    { "rsquo", 0x2019 },
    { "ldquo", 0x201C },
    { "rdquo", 0x201D },
    { "bull", 0x2022 },
    { "hellip", 0x2026 },
    { "euro", 0x20AC },
    { "trade", 0x2122 },
} };

bool is_reference_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// The character a reference (the text between '&' and ';') stands for.
bool resolve_reference(std::string_view name, std::uint32_t& code_point)
{
    // "&#233;" and "&#xE9;" both give U+00E9; the hex form needs a lower-case 'x'. code_point is
    // set only on success.
    if (name.size() >= 2 && name[0] == '#') {
        bool const hex = name[1] == 'x';
        std::string_view const digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        std::uint32_t value = 0;
        for (char const c : digits) {
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
            // Checking the range after each digit keeps value small enough that the next
            // multiplication can't overflow, however many digits follow.
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x10FFFF)
                return false;
        }
        if (!is_xml_char(value))
            return false;
        code_point = value;
        return true;
    }
    // Names are compared with their case, as "Eacute" and "eacute" are different characters.
    for (auto const& entity : other_entities) {
        if (entity.name == name) {
            code_point = entity.code_point;
            return true;
        }
    }
    for (std::size_t i = 0; i < latin1_entities.size(); ++i) {
        if (latin1_entities[i] == name) {
            // The position in the table is the offset from U+00A0: "eacute" is at index 73, and
            // 0xA0 + 73 is 0xE9. A name added or moved would shift those after it.
            code_point = static_cast<std::uint32_t>(0xA0 + i);
            return true;
        }
    }
    return false;
}

// Writes one to four bytes without a terminating null and returns their count; 0x20AC becomes E2
// 82 AC. out must have room, and code_point must already be in range.
std::size_t encode_utf8(std::uint32_t code_point, char* out)
{
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

} // namespace

// Works on the part from start on and keeps what is before it; start must not exceed the size, or
// substr throws. If that part isn't valid UTF-8 it is dropped whole. Checking the raw bytes is
// enough, because resolve_reference yields only characters that encode validly.
bool decode_text_in_place(std::string& target, std::size_t start)
{
    std::string_view const raw = std::string_view(target).substr(start);
    if (!is_valid_utf8(raw)) {
        target.resize(start);
        return false;
    }
    std::size_t read = target.find('&', start);
    if (read == std::string::npos)
        return true;

    // A reference is never shorter than the UTF-8 it stands for, and an
    // ampersand that starts none is copied as it is, so the decoded text is
    // written over the raw text behind the read position.
    std::size_t write = read;
    // The string keeps its length until the final resize. For "a&amp;b", read and write start at
    // 1; the reference writes one byte and moves read to 6, then 'b' is moved to index 2 and the
    // length becomes 3.
    std::size_t const size = target.size();
    while (read < size) {
        std::size_t const next_reference = target.find('&', read);
        std::size_t const plain_end = next_reference == std::string::npos ? size : next_reference;
        if (plain_end > read) {
            std::memmove(target.data() + write, target.data() + read, plain_end - read);
            write += plain_end - read;
            read = plain_end;
        }
        if (read == size)
            break;
        // Each look stops at the next character that cannot be in a name,
        // '&' among them: linear in the text whatever it holds.
        std::size_t name_end = read + 1;
        while (name_end < size && is_reference_name_char(target[name_end]))
            ++name_end;
        std::uint32_t code_point = 0;
        // The result is written behind read and never looked at again, so "&amp;lt;" becomes
        // "&lt;" and not "<".
        if (name_end < size && target[name_end] == ';'
            && resolve_reference(std::string_view(target).substr(read + 1, name_end - read - 1), code_point)) {
            write += encode_utf8(code_point, target.data() + write);
            read = name_end + 1;
            continue;
        }
        // A bare ampersand, or a reference to nothing known: text as written.
        target[write++] = '&';
        // Only the ampersand is passed over; the characters after it are copied as plain text in
        // the next round.
        ++read;
    }
    target.resize(write);
    return true;
}

// In CDATA an '&' is plain data, so only the encoding is checked. On failure the part from start
// on is dropped, as in decode_text_in_place.
bool check_cdata_in_place(std::string& target, std::size_t start)
{
    if (is_valid_utf8(std::string_view(target).substr(start)))
        return true;
    target.resize(start);
    return false;
}

} // namespace velmora::enex::detail
