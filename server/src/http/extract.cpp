/*
 * Turns the content type, body, path parameters and query string of a request into typed values,
 * or into the refusal to send back. A JSON handler first awaits read_json_body, then passes the
 * parsed value to open_json_record and reads members through record_member, so syntax and shape
 * fail separately. Path and query readers decode first and convert afterwards. Nothing is kept
 * between calls.
 */
#include "http/extract.hpp"

#include "core/api_messages.hpp"
#include "velmora/common/unicode.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace velmora {

bool is_json_content_type(std::string_view content_type)
{
    // Without a semicolon find gives npos, and substr then keeps the whole string.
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
    // A bare "+json" is five characters and is refused for having no name before the suffix;
    // "application/problem+json; charset=utf-8" passes.
    return boost::algorithm::iequals(subtype, "json")
        || (subtype.size() > 5 && boost::algorithm::iends_with(subtype, "+json"));
}

ApiError json_data_refusal(std::string const& detail)
{
    return api_message::JsonData(detail);
}

Result<RecordReader> open_json_record(nlohmann::json const& body, std::string_view record_name,
    std::vector<std::string_view> fields)
{
    return record_member(RecordReader::create(body, record_name, std::move(fields)));
}

asio::awaitable<Result<nlohmann::json>> read_json_body(Request& request, std::uint64_t body_limit)
{
    auto content_type = request.header("content-type");
    // Checked before the body is read, so a wrong or absent content type costs no buffering.
    if (!content_type || !is_json_content_type(*content_type))
        co_return api_message::ExpectedJson();

    auto body = co_await request.body->read_all(body_limit);
    if (!body) {
        if (body.error().kind == BodyReadError::Kind::TooLarge)
            co_return api_message::BodyTooLarge();
        co_return api_message::BodyBuffer(body.error().detail);
    }

    // The request's bytes become the longest string's value.
    auto parsed = parse_json_strict(std::move(*body));
    if (!parsed) {
        // A repeated key gets the 422 of a body that does not fit its record; other parse errors
        // get the syntax refusal.
        if (parsed.error().kind == JsonReadError::Kind::DuplicateKey)
            co_return json_data_refusal(parsed.error().detail);
        co_return api_message::JsonSyntax(parsed.error().detail);
    }
    co_return std::move(*parsed);
}

Result<std::string> text_path_param(Request const& request, std::string_view name)
{
    auto raw = request.param(name);
    // A '+' in a path is a plus, not a blank.
    auto bytes = percent_decode_bytes(raw, PlusSign::StaysPlus);
    // Escapes such as %FF can decode to bytes that are not text, so the refusal quotes the raw
    // parameter instead.
    if (!is_valid_utf8(bytes))
        return api_message::PathNotText(name, raw);
    return bytes;
}

Result<std::int64_t> int_path_param(Request const& request, std::string_view name)
{
    auto text = TRY(text_path_param(request, name));
    auto value = parse_int64(text);
    if (!value)
        return api_message::PathNotInteger(name, text);
    return *value;
}

ApiError query_refusal(std::string const& detail)
{
    return api_message::QueryString(detail);
}

Result<std::optional<std::int64_t>> query_integer(QueryReader const& reader, std::string_view key)
{
    auto value = reader.integer(key);
    if (!value)
        return query_refusal(value.error().detail);
    // The value is itself optional: an empty one is a success, not a refusal.
    return *value;
}

Result<QueryReader> read_query(Request const& request, std::vector<std::string_view> declared_keys)
{
    auto reader = QueryReader::create(request.query, std::move(declared_keys));
    if (!reader)
        return query_refusal(reader.error().detail);
    return std::move(*reader);
}

} // namespace velmora
