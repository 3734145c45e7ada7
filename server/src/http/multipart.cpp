/*
 * Parses a multipart/form-data body with a state machine over one growing buffer. read_event
 * drives it: it asks next() for an event and, as long as the answer is NeedMore, reads another
 * chunk from the body and hands it to feed(). next() moves m_pos past what it has consumed, while
 * feed() does the actual erasing, so a Data view stays usable between the two. The delimiter
 * search holds back any tail that might be the start of a delimiter, which lets chunks be cut
 * anywhere. Header parameters, for the boundary as well as for each part's name and filename, go
 * through one shared splitter.
 */
#include "http/multipart.hpp"

#include "velmora/common/ascii.hpp"
#include "velmora/common/unicode.hpp"

#include <vector>

namespace velmora::multipart {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}


struct Parameter {
    std::string name; // lower-case
    std::string value;
};

// `type; a=b; c="d;e"`: the type, then each parameter with quotes and
// backslash escapes of a quoted value removed. Nothing when a quote is open.
std::optional<std::pair<std::string, std::vector<Parameter>>> split_parameters(std::string_view header)
{
    // The type ends at the first semicolon; with none, substr(0, npos) takes the whole header and
    // there are no parameters.
    auto semicolon = header.find(';');
    std::pair<std::string, std::vector<Parameter>> result;
    result.first = ascii_lower(trim_blanks(header.substr(0, semicolon)));
    if (semicolon == std::string_view::npos)
        return result;
    std::string_view rest = header.substr(semicolon + 1);
    while (true) {
        rest = trim_blanks(rest);
        if (rest.empty())
            break;
        // Whichever of '=' and ';' comes first decides: in `x; flag; a=b` the word `flag` meets
        // ';' first and is skipped, then `a=b` is read as a parameter.
        auto equals = rest.find_first_of("=;");
        if (equals == std::string_view::npos || rest[equals] == ';') {
            // A bare word carries nothing we use.
            if (equals == std::string_view::npos)
                break;
            rest.remove_prefix(equals + 1);
            continue;
        }
        Parameter parameter;
        parameter.name = ascii_lower(trim_blanks(rest.substr(0, equals)));
        rest = trim_blanks(rest.substr(equals + 1));
        // A quoted value is scanned character by character, so a ';' inside it does not end the
        // parameter: `name="a;b"` gives a;b.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t at = 1;
            bool closed = false;
            for (; at < rest.size(); ++at) {
                char c = rest[at];
                // The escaped character is taken as it is, so `\"` adds a quote without closing
                // the value. A backslash at the very end has nothing to escape and leaves the
                // quote open, which refuses the header.
                if (c == '\\' && at + 1 < rest.size()) {
                    parameter.value += rest[++at];
                } else if (c == '"') {
                    closed = true;
                    ++at;
                    break;
                } else {
                    parameter.value += c;
                }
            }
            if (!closed)
                return std::nullopt;
            rest.remove_prefix(at);
            // Anything between the closing quote and the next semicolon is dropped.
            auto next = rest.find(';');
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        } else {
            auto next = rest.find(';');
            parameter.value = std::string(trim_blanks(rest.substr(0, next)));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        result.second.push_back(std::move(parameter));
    }
    return result;
}

} // namespace

// The first boundary parameter decides, and a bad one is refused without looking for another. The
// length cap also bounds the delimiter, and with it the tail that next() keeps back between
// chunks.
std::optional<std::string> boundary_of(std::string_view content_type)
{
    auto split = split_parameters(content_type);
    if (!split || split->first != "multipart/form-data")
        return std::nullopt;
    for (auto const& parameter : split->second) {
        if (parameter.name != "boundary")
            continue;
        if (parameter.value.empty() || parameter.value.size() > max_boundary_length)
            return std::nullopt;
        return parameter.value;
    }
    return std::nullopt;
}

Reader::Reader(std::string_view boundary)
    // The first delimiter may open the body without a line break before it;
    // a leading CRLF makes it look like every other one.
    : m_buffer("\r\n")
{
    m_delimiter.reserve(boundary.size() + 4);
    m_delimiter.append("\r\n--").append(boundary);
}

// Consumed bytes are erased here and not in next(), because the views next() returned point into
// m_buffer. Once the closing delimiter was seen, further bytes are dropped so that an epilogue
// cannot grow the buffer.
void Reader::feed(std::string_view bytes)
{
    if (m_state == State::Epilogue)
        return;
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

Result<Reader::Event, std::string> Reader::next()
{
    // Every state that runs out of bytes ends here. Before end_of_input() that means NeedMore;
    // after it, the same shortage is an error naming the place where the form broke off.
    auto need_more = [&](std::string_view what) -> Result<Event, std::string> {
        if (m_input_ended)
            return std::string("unexpected end of form ") + std::string(what);
        return Event {};
    };

    while (true) {
        switch (m_state) {
        case State::Preamble: {
            auto found = pending().find(m_delimiter);
            if (found == std::string_view::npos) {
                // Keep only what could still start a delimiter.
                auto keep = m_delimiter.size() - 1;
                if (pending().size() > keep)
                    m_pos = m_buffer.size() - keep;
                return need_more("before the first boundary");
            }
            // `found` counts from m_pos, not from the start of the buffer, so it is added to it.
            m_pos += found + m_delimiter.size();
            m_state = State::AfterDelimiter;
            continue;
        }
        case State::AfterDelimiter: {
            auto rest = pending();
            // The closing "--" is tested before padding. A lone "-" at the end of a chunk fails
            // both this test and the length test below, so it waits for its second byte.
            if (rest.size() >= 2 && rest.substr(0, 2) == "--") {
                m_state = State::Epilogue;
                m_buffer.clear();
                m_pos = 0;
                return Event { EventKind::Done, {}, {} };
            }
            // Transport padding (blanks) may follow a delimiter.
            auto blanks = rest.find_first_not_of(" \t");
            if (blanks == std::string_view::npos || rest.size() < blanks + 2) {
                // Only a run of blanks can get this far without a decision, so the cap stops
                // endless padding from being buffered.
                if (rest.size() > max_boundary_length)
                    return std::string("malformed boundary line");
                return need_more("after a boundary");
            }
            if (rest.substr(blanks, 2) != "\r\n")
                return std::string("malformed boundary line");
            // Counted once the delimiter line is complete: part 1000 is still read, the next one
            // is refused.
            if (++m_parts > max_parts)
                return std::string("more than ") + std::to_string(max_parts) + " parts";
            m_pos += blanks + 2;
            m_state = State::Headers;
            continue;
        }
        case State::Headers: {
            auto rest = pending();
            std::size_t end = 0;
            std::size_t block_length = 0;
            // The CRLF that ended the delimiter line is already consumed, so a part without
            // headers starts with the blank line itself and has no "\r\n\r\n" to find.
            if (rest.substr(0, 2) == "\r\n") {
                end = 2; // no headers at all
            } else {
                auto found = rest.find("\r\n\r\n");
                // A terminator found beyond the limit counts as not found. The buffer then holds
                // more than the limit plus the 4 terminator bytes, so the next test refuses it
                // instead of waiting.
                if (found == std::string_view::npos || found > max_part_header_bytes) {
                    if (rest.size() > max_part_header_bytes + 4)
                        return std::string("part headers longer than ") + std::to_string(max_part_header_bytes) + " bytes";
                    if (rest.size() < 2)
                        return need_more("in part headers");
                    return need_more("in part headers");
                }
                block_length = found;
                end = found + 4;
            }
            auto event = parse_headers(rest.substr(0, block_length));
            if (!event)
                return event;
            m_pos += end;
            m_state = State::Body;
            return event;
        }
        case State::Body: {
            auto rest = pending();
            // The CRLF before a boundary belongs to the delimiter, not to the data. Data in front
            // of a match is returned first; the following call finds the match at 0 and reports
            // PartEnd.
            auto found = rest.find(m_delimiter);
            if (found == 0) {
                m_pos += m_delimiter.size();
                m_state = State::AfterDelimiter;
                return Event { EventKind::PartEnd, {}, {} };
            }
            std::size_t safe = found;
            if (found == std::string_view::npos) {
                auto keep = m_delimiter.size() - 1;
                // The last delimiter-length-minus-one bytes may be an incomplete delimiter. With
                // boundary "X" the delimiter is 5 bytes, so of 12 pending bytes 8 are released and
                // 4 wait for the next chunk.
                safe = rest.size() > keep ? rest.size() - keep : 0;
            }
            if (safe == 0)
                return need_more("in a part");
            m_pos += safe;
            return Event { EventKind::Data, {}, rest.substr(0, safe) };
        }
        case State::Epilogue:
            return Event { EventKind::Done, {}, {} };
        }
    }
}

// Takes the header block without its final blank line, so the last line has no CRLF and ends the
// loop. A line with no colon or an empty name refuses the form; headers other than the two used
// here are ignored.
Result<Reader::Event, std::string> Reader::parse_headers(std::string_view block)
{
    Event event { EventKind::PartBegin, {}, {} };
    while (!block.empty()) {
        auto line_end = block.find("\r\n");
        auto line = block.substr(0, line_end);
        block = line_end == std::string_view::npos ? std::string_view() : block.substr(line_end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::string("malformed part header");
        auto name = trim_blanks(line.substr(0, colon));
        auto value = trim_blanks(line.substr(colon + 1));
        if (iequals(name, "content-disposition")) {
            auto split = split_parameters(value);
            if (!split)
                return std::string("malformed content-disposition header");
            // Another disposition leaves name and filename unset, but the part is still reported,
            // so the caller has to get past its data.
            if (split->first != "form-data")
                continue;
            for (auto& parameter : split->second) {
                // Header bytes need not be UTF-8; what we keep and echo is.
                if (parameter.name == "name")
                    event.headers.name = lossy_utf8(parameter.value);
                else if (parameter.name == "filename")
                    event.headers.filename = lossy_utf8(parameter.value);
            }
        } else if (iequals(name, "content-type")) {
            event.headers.content_type = lossy_utf8(value);
        }
    }
    return event;
}

// A Data event's view points into the reader's buffer, so it must be used up before this is called
// again, since that call may feed. An empty chunk means the body has ended; the loop then calls
// next() once more, which can no longer answer NeedMore, so it terminates.
boost::asio::awaitable<Result<Reader::Event, std::string>> read_event(Reader& reader, BodySource& body)
{
    for (;;) {
        auto event = reader.next();
        if (!event || event->kind != Reader::EventKind::NeedMore)
            co_return event;
        auto chunk = co_await body.read_some();
        if (!chunk)
            co_return chunk.error().detail;
        if (chunk->empty())
            reader.end_of_input();
        else
            reader.feed(*chunk);
    }
}

} // namespace velmora::multipart
