#pragma once
// What a handler answers: status, headers and a body held in memory or read
// from a file. A WebSocket upgrade hands the connection over instead.

#include "core/api_error.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

namespace http = boost::beast::http;
namespace asio = boost::asio;

class ConnectionTakeover;

struct FileBody {
    std::filesystem::path path;
    std::uint64_t size = 0;
    // Held until the reply has been written; a file made for this one reply
    // (a backup) is removed when its owner goes.
    std::shared_ptr<void const> owner;
    // When set, a blocking check of the whole file's content, run beside the
    // sending: the last piece goes out only once it said yes, so a client
    // never receives a damaged file complete (the connection closes short).
    std::function<bool()> verify;
};

// A body made while it is sent, for a reply too large to hold: the session
// asks for the next piece only once the previous one is in the socket, so
// a slow reader slows the making, and at most one piece is held at a time.
// Over HTTP/1.1 the pieces go out as chunks; an HTTP/1.0 client gets them
// bare and the connection closes after the last.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // The next piece, or an empty text once the body is complete. An error
    // (or an exception) ends the reply short: the connection closes without
    // the last chunk, so the client never takes a cut body for a whole one.
    virtual asio::awaitable<Result<std::string>> next() = 0;
};

struct Reply {
    http::status status = http::status::ok;
    http::fields headers;
    std::string body;
    // When set, the body is streamed from this file instead of `body`.
    std::optional<FileBody> file;
    // When set, the body is made piece by piece while it is sent (no length
    // is known before); `body` and `file` are unused.
    std::shared_ptr<BodyStream> stream;
    // When set, the connection is handed to this object after the request
    // (WebSocket upgrade); no HTTP reply is written by the session.
    std::shared_ptr<ConnectionTakeover> takeover;

    unsigned status_code() const { return static_cast<unsigned>(status); }
};

// Reply builders; the one place that fixes the content types.
Reply json_reply(std::string json_text, http::status status = http::status::ok);
Reply text_reply(http::status status, std::string text, std::string_view content_type);
Reply empty_reply(http::status status);
// {"ok":true}, 200: the answer of a change that has nothing else to say.
Reply ok_reply();
// A text/plain; charset=utf-8 body with `status` (error_reply's plain form).
Reply plain_refusal(http::status status, std::string text);
// An ApiError as its status and body: {"error","code"}, or the plain text of
// the plain kinds. The only conversion of ApiError.
Reply error_reply(ApiError const& error);

// A body reader's account of a body over its limit (the 413 text itself is
// the message table's BodyTooLarge).
constexpr std::string_view length_limit_detail = "length limit exceeded";

} // namespace velmora
