#pragma once
// A streaming reader of multipart/form-data bodies (Beast has none). Bytes
// are fed in as they arrive and read back as events; a part's data comes out
// in pieces, so a file part of any size passes through in bounded memory.
// Malformed input is an error text, never an exception or a crash.

#include "core/result.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::multipart {

// RFC 2046 caps a boundary at 70 characters.
constexpr std::size_t max_boundary_length = 70;
// One part's header block; browsers send a few hundred bytes.
constexpr std::size_t max_part_header_bytes = 16 * 1024;
// Parts of one form, skipped ones included, so a body of empty parts cannot
// keep the reader busy forever.
constexpr std::size_t max_parts = 1000;

// The boundary of a `multipart/form-data` content type; nothing when the
// type is another one or the boundary is missing, empty or too long.
std::optional<std::string> boundary_of(std::string_view content_type);

struct PartHeaders {
    std::optional<std::string> name;         // the form field's name
    std::optional<std::string> filename;     // as sent (quotes and escapes removed)
    std::optional<std::string> content_type; // trimmed
};

class Reader {
public:
    explicit Reader(std::string_view boundary);

    enum class EventKind {
        NeedMore,  // feed more bytes (or call end_of_input)
        PartBegin, // `headers` of the next part
        Data,      // `data`: the next bytes of the current part
        PartEnd,
        Done,      // the closing delimiter; anything after it is ignored
    };
    struct Event {
        EventKind kind = EventKind::NeedMore;
        PartHeaders headers;
        std::string_view data; // valid until the next feed()
    };

    // Appends bytes that arrived; invalidates the data of earlier events.
    void feed(std::string_view bytes);
    // No more bytes will come: an unfinished form becomes an error.
    void end_of_input() { m_input_ended = true; }
    // The next event, or the reason the form is malformed.
    Result<Event, std::string> next();
    // True while the reader is inside a part's data.
    bool in_part() const { return m_state == State::Body; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue };

    Result<Event, std::string> parse_headers(std::string_view block);
    std::string_view pending() const { return std::string_view(m_buffer).substr(m_pos); }

    std::string m_delimiter; // "\r\n--" + boundary
    std::string m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_parts = 0;
    State m_state = State::Preamble;
    bool m_input_ended = false;
};

// The next event of `reader`, reading `body` as needed; a body read that
// fails is returned as its text.
boost::asio::awaitable<Result<Reader::Event, std::string>> read_event(Reader& reader, BodySource& body);

} // namespace velmora::multipart
