#pragma once
// Turning request pieces into handler arguments. Each failure is an ApiError
// of a plain kind: the framework-style plain-text refusal clients expect
// (415/400/422/413), never an {"error","code"} body.

#include "http/query.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "velmora/common/strict_json.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

// True for application/json and application/*+json, with any parameters.
bool is_json_content_type(std::string_view content_type);

// Checks the content type, reads the body (at most `body_limit` bytes:
// max_small_record_body_bytes or max_json_body_bytes) and parses it strictly
// (duplicate keys refused with 422, nesting too deep with 400).
asio::awaitable<Result<nlohmann::json>> read_json_body(Request& request, std::uint64_t body_limit);

// The 422 refusal for a JSON body that does not fit its record.
ApiError json_data_refusal(std::string const& detail);

// Opens a parsed body as the record `record_name` with `fields` in
// declaration order; a body that does not fit is the 422 refusal.
Result<RecordReader> open_json_record(nlohmann::json const& body, std::string_view record_name,
    std::vector<std::string_view> fields);

// A member read from a record, or the 422 refusal naming why it does not fit.
template<class T>
Result<T> record_member(Result<T, DecodeError> member)
{
    if (!member)
        return json_data_refusal(member.error().detail);
    return std::move(*member);
}

// A path parameter as a 64-bit integer; otherwise the 400 "Invalid URL: …".
Result<std::int64_t> int_path_param(Request const& request, std::string_view name);
// A path parameter percent-decoded as text; invalid UTF-8 is a 400 "Invalid URL: …".
Result<std::string> text_path_param(Request const& request, std::string_view name);

// The strict query reader for a query record; failures are the 400
// "Failed to deserialize query string: …".
Result<QueryReader> read_query(Request const& request, std::vector<std::string_view> declared_keys);
ApiError query_refusal(std::string const& detail);
// An optional integer member of a query record; one that does not read as
// an integer is the 400 refusal.
Result<std::optional<std::int64_t>> query_integer(QueryReader const& reader, std::string_view key);

} // namespace velmora
