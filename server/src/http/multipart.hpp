#pragma once
// A streaming reader of multipart/form-data bodies (Beast has none). The
// parser holds at most one chunk plus a part's headers, so an upload of any
// size passes through in constant memory. The parser itself does no I/O;
// read_multipart_event() feeds it from a request body.

#include "core/result.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The headers of one part are bounded: a form's field names are short.
inline constexpr std::size_t max_multipart_header_bytes = 16 * 1024;

// The boundary of a multipart/form-data content type, or nothing when the
// type is another one or names no usable boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct MultipartPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

struct MultipartEvent {
    enum class Kind { NeedMore, PartStart, Data, PartEnd, Done } kind = Kind::NeedMore;
    MultipartPart part;     // PartStart
    std::string_view data;  // Data: valid until the next call to the parser
};

class MultipartParser {
public:
    explicit MultipartParser(std::string boundary);

    // Appends body bytes; the views of earlier events become invalid.
    void feed(std::string_view bytes);
    // The body has ended: no more bytes will come.
    void finish_input() { m_input_done = true; }
    // The next event; NeedMore asks for feed() or finish_input(). A body that
    // breaks the format is an error with its reason.
    Result<MultipartEvent, std::string> next();

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, PartEnded, Done };
    Result<MultipartEvent, std::string> need_more(std::string_view what) const;
    Result<MultipartPart, std::string> parse_headers(std::string_view block) const;

    std::string m_delimiter; // CRLF "--" boundary
    std::string m_buffer;
    std::size_t m_position = 0;
    State m_state = State::Preamble;
    bool m_input_done = false;
};

// Pulls the next event, reading the body as needed. Body read failures are
// returned as their text.
boost::asio::awaitable<Result<MultipartEvent, std::string>> read_multipart_event(MultipartParser& parser, BodySource& body);

} // namespace velmora
