#include "http/multipart.hpp"

#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view crlf = "\r\n";

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// One parameter value: a quoted string (backslash escapes) or a token.
// `text` starts at the value; returns the value and leaves `text` after it.
std::string take_parameter_value(std::string_view& text)
{
    std::string value;
    if (!text.empty() && text.front() == '"') {
        std::size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            value += text[i];
        }
        text.remove_prefix(std::min(text.size(), i + 1));
        return value;
    }
    auto end = text.find(';');
    value = std::string(trim_blanks(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return value;
}

// A header value of the form `type; name=value; name="quoted"`: the type in
// lower case, the parameters with lower-case names in the order given.
struct HeaderValue {
    std::string type;
    std::vector<std::pair<std::string, std::string>> parameters;

    std::optional<std::string> parameter(std::string_view name) const
    {
        for (auto const& [key, value] : parameters) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
};

HeaderValue parse_header_value(std::string_view text)
{
    HeaderValue parsed;
    auto semicolon = text.find(';');
    parsed.type = ascii_lower(trim_blanks(text.substr(0, semicolon)));
    auto rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    while (!rest.empty()) {
        rest = trim_blanks(rest);
        auto equals = rest.find('=');
        if (equals == std::string_view::npos)
            break;
        auto name = ascii_lower(trim_blanks(rest.substr(0, equals)));
        rest.remove_prefix(equals + 1);
        parsed.parameters.emplace_back(std::move(name), take_parameter_value(rest));
        auto next = rest.find(';');
        if (next == std::string_view::npos)
            break;
        rest.remove_prefix(next + 1);
    }
    return parsed;
}

} // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type)
{
    auto parsed = parse_header_value(content_type);
    if (parsed.type != "multipart/form-data")
        return std::nullopt;
    auto boundary = parsed.parameter("boundary");
    // RFC 2046: 1 to 70 characters.
    if (!boundary || boundary->empty() || boundary->size() > 70)
        return std::nullopt;
    return boundary;
}

MultipartParser::MultipartParser(std::string boundary)
    : m_delimiter("\r\n--" + boundary)
    // The first delimiter may open the body without a line break before it.
    , m_buffer(crlf)
{
}

void MultipartParser::feed(std::string_view bytes)
{
    m_buffer.erase(0, m_position);
    m_position = 0;
    m_buffer.append(bytes);
}

Result<MultipartEvent, std::string> MultipartParser::need_more(std::string_view what) const
{
    if (m_input_done)
        return fmt::format("incomplete multipart stream: {}", what);
    return MultipartEvent {};
}

Result<MultipartPart, std::string> MultipartParser::parse_headers(std::string_view block) const
{
    MultipartPart part;
    bool named = false;
    while (!block.empty()) {
        auto end = block.find(crlf);
        auto line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + crlf.size());
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::string("malformed part header line");
        auto name = ascii_lower(trim_blanks(line.substr(0, colon)));
        auto value = trim_blanks(line.substr(colon + 1));
        if (name == "content-type") {
            part.content_type = std::string(value);
            continue;
        }
        if (name != "content-disposition")
            continue;
        auto disposition = parse_header_value(value);
        if (disposition.type != "form-data")
            return std::string("part is not form-data");
        if (auto field_name = disposition.parameter("name")) {
            part.name = std::move(*field_name);
            named = true;
        }
        part.filename = disposition.parameter("filename");
    }
    if (!named)
        return std::string("part has no form-data name");
    return part;
}

Result<MultipartEvent, std::string> MultipartParser::next()
{
    std::string_view available(m_buffer);
    available.remove_prefix(m_position);
    switch (m_state) {
    case State::Preamble: {
        auto found = available.find(m_delimiter);
        if (found == std::string_view::npos) {
            // Keep only what could still begin the delimiter.
            if (available.size() >= m_delimiter.size())
                m_position += available.size() - m_delimiter.size() + 1;
            return need_more("no opening boundary");
        }
        m_position += found + m_delimiter.size();
        m_state = State::AfterDelimiter;
        return next();
    }
    case State::AfterDelimiter: {
        if (available.size() < 2)
            return need_more("boundary without its line end");
        if (available.starts_with("--")) {
            m_state = State::Done;
            return next();
        }
        // Transport padding may follow a delimiter before its line break.
        std::size_t blanks = 0;
        while (blanks < available.size() && (available[blanks] == ' ' || available[blanks] == '\t'))
            ++blanks;
        if (available.size() < blanks + 2)
            return need_more("boundary without its line end");
        if (available.substr(blanks, 2) != crlf)
            return std::string("boundary not followed by a line break");
        m_position += blanks + 2;
        m_state = State::Headers;
        return next();
    }
    case State::Headers: {
        std::size_t block_end = 0;
        std::size_t skip = 0;
        if (available.starts_with(crlf)) {
            block_end = 0;
            skip = 2;
        } else {
            auto found = available.find("\r\n\r\n");
            if (found == std::string_view::npos) {
                if (available.size() > max_multipart_header_bytes)
                    return fmt::format("part headers exceed {} bytes", max_multipart_header_bytes);
                return need_more("part headers not ended");
            }
            block_end = found;
            skip = found + 4;
        }
        if (block_end > max_multipart_header_bytes)
            return fmt::format("part headers exceed {} bytes", max_multipart_header_bytes);
        auto part = parse_headers(available.substr(0, block_end));
        if (!part)
            return std::move(part).error();
        m_position += skip;
        m_state = State::Body;
        MultipartEvent event;
        event.kind = MultipartEvent::Kind::PartStart;
        event.part = std::move(part).value();
        return event;
    }
    case State::Body: {
        auto found = available.find(m_delimiter);
        MultipartEvent event;
        event.kind = MultipartEvent::Kind::Data;
        if (found != std::string_view::npos) {
            event.data = available.substr(0, found);
            m_position += found + m_delimiter.size();
            m_state = State::PartEnded;
            if (event.data.empty())
                return next();
            return event;
        }
        // Everything but a tail that could be the start of the delimiter.
        if (available.size() < m_delimiter.size())
            return need_more("part not ended");
        auto safe = available.size() - m_delimiter.size() + 1;
        event.data = available.substr(0, safe);
        m_position += safe;
        return event;
    }
    case State::PartEnded: {
        m_state = State::AfterDelimiter;
        MultipartEvent event;
        event.kind = MultipartEvent::Kind::PartEnd;
        return event;
    }
    case State::Done: {
        MultipartEvent event;
        event.kind = MultipartEvent::Kind::Done;
        return event;
    }
    }
    return std::string("unreachable parser state");
}

boost::asio::awaitable<Result<MultipartEvent, std::string>> read_multipart_event(MultipartParser& parser, BodySource& body)
{
    for (;;) {
        auto event = parser.next();
        if (!event || event->kind != MultipartEvent::Kind::NeedMore)
            co_return event;
        auto chunk = co_await body.read_some();
        if (!chunk)
            co_return chunk.error().detail;
        if (chunk->empty())
            parser.finish_input();
        else
            parser.feed(*chunk);
    }
}

} // namespace velmora
