#pragma once
// What a handler sees of an HTTP request: method, target pieces, headers,
// the path parameters the router matched, the peer, and a body it may read.
// No sockets here, so tests build requests by hand.

#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

namespace http = boost::beast::http;
namespace asio = boost::asio;

// The JSON bodies we buffer are capped well below the streamed-upload limit
// so a client cannot make the server hold gigabytes in memory. Routes that
// carry note bodies take the large cap; routes whose record is a few short
// fields (sign-in, password change, read marks) take the small one, so an
// unauthenticated client cannot make the server buffer megabytes.
constexpr std::uint64_t max_json_body_bytes = 64ull * 1024 * 1024;
constexpr std::uint64_t max_small_record_body_bytes = 64 * 1024;
// Bodies that handlers stream (multipart uploads) may be this large.
constexpr std::uint64_t max_streamed_body_bytes = 53'687'091'200ull; // 50 GiB

// Why a body could not be read; mapped to the plain-text 400/413 refusals.
struct BodyReadError {
    enum class Kind { TooLarge, Failed } kind;
    std::string detail;
};

// The request body, read on demand. Handlers that never read it leave the
// connection to be closed after the reply.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads the whole body, refusing one longer than `limit` bytes.
    virtual asio::awaitable<Result<std::string, BodyReadError>> read_all(std::uint64_t limit) = 0;
    // Reads the next piece; an empty piece means the body has ended.
    virtual asio::awaitable<Result<std::string, BodyReadError>> read_some() = 0;
    // The declared length when the client sent one.
    virtual std::optional<std::uint64_t> content_length() const = 0;
    // True once the body has been read to its end (or there was none).
    virtual bool finished() const = 0;
};

// A body held in memory; used for tests and for bodies already buffered.
class StringBodySource final : public BodySource {
public:
    explicit StringBodySource(std::string body)
        : m_body(std::move(body))
    {
    }
    asio::awaitable<Result<std::string, BodyReadError>> read_all(std::uint64_t limit) override;
    asio::awaitable<Result<std::string, BodyReadError>> read_some() override;
    std::optional<std::uint64_t> content_length() const override { return m_body.size(); }
    bool finished() const override { return m_done; }

private:
    std::string m_body;
    bool m_done = false;
};

struct Request {
    http::verb method = http::verb::get;
    std::string method_text = "GET";
    std::string target;   // as sent: path and query
    std::string path;     // raw (still percent-encoded) path
    std::string query;    // raw query string without '?', empty when none
    unsigned version = 11;
    http::fields headers;
    // Path parameters as the router matched them: raw segment texts, still
    // percent-encoded. Handlers decode them with int_path_param/text_path_param
    // (http/extract.hpp), which give every route the same meaning.
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<asio::ip::address> peer;
    std::shared_ptr<BodySource> body = std::make_shared<StringBodySource>(std::string());
    // True once the client has closed its side of the connection: long work
    // asks it to stop early. Callable from any thread while the handler runs;
    // empty for requests built by hand.
    std::function<bool()> client_gone;

    // The raw (percent-encoded) text of path parameter `name`; empty when absent.
    std::string_view param(std::string_view name) const;
    // The value of the first header `name`, when present.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Sets `path` and `query` from `target` (the query without its '?').
void split_target(Request& request);

// Builds a request for tests and in-process callers: splits `target` into
// path and query.
Request make_request(http::verb method, std::string target, std::string body = {});

} // namespace velmora
