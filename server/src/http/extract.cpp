#include "http/extract.hpp"

#include "velmora/common/unicode.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <fmt/format.h>

namespace velmora {

bool is_json_content_type(std::string_view content_type)
{
    auto semicolon = content_type.find(';');
    auto essence = content_type.substr(0, semicolon);
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
        essence.remove_suffix(1);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t'))
        essence.remove_prefix(1);
    auto slash = essence.find('/');
    if (slash == std::string_view::npos)
        return false;
    auto type = essence.substr(0, slash);
    auto subtype = essence.substr(slash + 1);
    if (!boost::algorithm::iequals(type, "application"))
        return false;
    return boost::algorithm::iequals(subtype, "json")
        || (subtype.size() > 5 && boost::algorithm::iends_with(subtype, "+json"));
}

Reply json_data_refusal(std::string const& detail)
{
    return plain_refusal(http::status::unprocessable_entity, std::string(refusal::json_data) + detail);
}

Result<RecordReader, Reply> open_json_record(nlohmann::json const& body, std::string_view record_name,
    std::vector<std::string_view> fields)
{
    return record_member(RecordReader::create(body, record_name, std::move(fields)));
}

asio::awaitable<Result<nlohmann::json, Reply>> read_json_body(Request& request)
{
    auto content_type = request.header("content-type");
    if (!content_type || !is_json_content_type(*content_type))
        co_return plain_refusal(http::status::unsupported_media_type, std::string(refusal::expected_json));

    auto body = co_await request.body->read_all(max_json_body_bytes);
    if (!body) {
        if (body.error().kind == BodyReadError::Kind::TooLarge)
            co_return plain_refusal(http::status::payload_too_large, std::string(refusal::body_buffer) + std::string(refusal::length_limit));
        co_return plain_refusal(http::status::bad_request, std::string(refusal::body_buffer) + body.error().detail);
    }

    auto parsed = parse_json_strict(*body);
    if (!parsed) {
        if (parsed.error().kind == JsonReadError::Kind::DuplicateKey)
            co_return json_data_refusal(parsed.error().detail);
        co_return plain_refusal(http::status::bad_request, std::string(refusal::json_syntax) + parsed.error().detail);
    }
    co_return std::move(*parsed);
}

static Reply invalid_url(std::string const& detail)
{
    return plain_refusal(http::status::bad_request, std::string(refusal::invalid_url) + detail);
}

Result<std::string, Reply> text_path_param(Request const& request, std::string_view name)
{
    auto raw = request.param(name);
    // A '+' in a path is a plus, not a blank.
    auto bytes = percent_decode_bytes(raw, PlusSign::StaysPlus);
    if (!is_valid_utf8(bytes))
        return invalid_url(fmt::format("Cannot parse `{}` with value `{}` to a `String`", name, raw));
    return bytes;
}

Result<std::int64_t, Reply> int_path_param(Request const& request, std::string_view name)
{
    auto text = TRY(text_path_param(request, name));
    auto value = parse_int64(text);
    if (!value)
        return invalid_url(fmt::format("Cannot parse `{}` with value `{}` to a `i64`", name, text));
    return *value;
}

Reply query_refusal(std::string const& detail)
{
    return plain_refusal(http::status::bad_request, std::string(refusal::query_string) + detail);
}

Result<std::optional<std::int64_t>, Reply> query_integer(QueryReader const& reader, std::string_view key)
{
    auto value = reader.integer(key);
    if (!value)
        return query_refusal(value.error().detail);
    return *value;
}

Result<QueryReader, Reply> read_query(Request const& request, std::vector<std::string_view> declared_keys)
{
    auto reader = QueryReader::create(request.query, std::move(declared_keys));
    if (!reader)
        return query_refusal(reader.error().detail);
    return std::move(*reader);
}

} // namespace velmora
