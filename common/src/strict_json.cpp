#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

using nlohmann::json;

namespace {

// nlohmann's SAX interface, building the DOM as parse() makes it, with a
// key set per open object and a bound on nesting. Strings and keys are
// moved out of the reader's buffer rather than copied: a note body near its
// bound is then held once by the tree instead of twice while it is read.
// With `outer_keys` it refuses nothing, keeps the last of repeated keys and
// records the outer object's names instead.
class StrictDomBuilder {
public:
    explicit StrictDomBuilder(json& result, std::vector<std::string>* outer_keys = nullptr)
        : m_result(result)
        , m_outer_keys(outer_keys)
    {
    }

    bool null() { return place(json(nullptr)); }
    bool boolean(bool value) { return place(json(value)); }
    bool number_integer(json::number_integer_t value) { return place(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
    bool number_float(json::number_float_t value, json::string_t const&) { return place(json(value)); }
    bool string(json::string_t& value) { return place(json(std::move(value))); }
    bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }

    // The depth is checked before the reader builds anything for the new level.
    bool start_object(std::size_t)
    {
        if (!enter())
            return false;
        m_keys.emplace_back();
        m_open.push_back(placed(json(json::value_t::object)));
        return true;
    }
    bool end_object()
    {
        --m_depth;
        m_keys.pop_back();
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        if (!enter())
            return false;
        m_open.push_back(placed(json(json::value_t::array)));
        return true;
    }
    bool end_array()
    {
        --m_depth;
        m_open.pop_back();
        return true;
    }
    bool key(json::string_t& name)
    {
        if (m_outer_keys) {
            if (m_depth == 1)
                m_outer_keys->push_back(name);
        } else if (!m_keys.back().insert(name).second) {
            m_duplicate = name;
            return false;
        }
        // A repeated key (kept only with outer_keys) takes its last value.
        m_member = &(*m_open.back())[std::move(name)];
        return true;
    }
    bool parse_error(std::size_t position, std::string const& last_token, nlohmann::detail::exception const& error)
    {
        m_syntax_error = error.what();
        (void)position;
        (void)last_token;
        return false;
    }

    std::optional<std::string> m_duplicate;
    std::optional<std::string> m_syntax_error;
    bool m_too_deep = false;

private:
    bool enter()
    {
        if (++m_depth > max_json_depth) {
            m_too_deep = true;
            return false;
        }
        return true;
    }

    bool place(json value)
    {
        placed(std::move(value));
        return true;
    }

    // Puts `value` where the text has it: the whole document, the next
    // element of the open array, or the member whose key came last. The
    // open containers never move while a value is put into the innermost
    // one, so the pointers kept to them stay good.
    json* placed(json value)
    {
        if (m_open.empty()) {
            m_result = std::move(value);
            return &m_result;
        }
        auto& container = *m_open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    json& m_result;
    std::vector<json*> m_open;
    json* m_member = nullptr;
    std::vector<std::set<std::string>> m_keys;
    std::vector<std::string>* m_outer_keys;
    std::size_t m_depth = 0;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the
// client only needs the account of the fault.
std::string strip_exception_tag(std::string text)
{
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
}


} // namespace

std::string json_too_deep_detail()
{
    return fmt::format("nesting deeper than {} levels", max_json_depth);
}

std::string describe_json_value(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        return fmt::format("string {}", to_compact(value));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

namespace {

Result<json, JsonReadError> parse_with(std::string_view text, std::vector<std::string>* outer_keys)
{
    json result;
    StrictDomBuilder sax(result, outer_keys);
    bool ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (sax.m_too_deep)
        return JsonReadError { JsonReadError::Kind::TooDeep, json_too_deep_detail() };
    if (sax.m_duplicate)
        return JsonReadError { JsonReadError::Kind::DuplicateKey, fmt::format("duplicate field `{}`", *sax.m_duplicate) };
    if (!ok || sax.m_syntax_error)
        return JsonReadError { JsonReadError::Kind::Syntax, strip_exception_tag(sax.m_syntax_error.value_or("invalid JSON")) };
    return result;
}

} // namespace

Result<json, JsonReadError> parse_json_strict(std::string_view text)
{
    return parse_with(text, nullptr);
}

Result<json, JsonReadError> parse_json_keeping_last(std::string_view text, std::vector<std::string>& outer_keys)
{
    return parse_with(text, &outer_keys);
}

std::string to_compact(json const& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_compact(nlohmann::ordered_json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- RecordReader ----

Result<RecordReader, DecodeError> RecordReader::create(json const& value, std::string_view record_name, std::vector<std::string_view> fields)
{
    std::string name = fmt::format("struct {}", record_name);
    if (value.is_object())
        return RecordReader(&value, std::move(name), std::move(fields));
    if (value.is_array()) {
        if (value.size() != fields.size())
            return DecodeError { fmt::format("invalid length {}, expected {} with {} elements", value.size(), name, fields.size()) };
        return RecordReader(&value, std::move(name), std::move(fields));
    }
    return DecodeError { fmt::format("invalid type: {}, expected {}", describe_json_value(value), name) };
}

json const* RecordReader::member(std::string_view field) const
{
    if (m_value->is_array()) {
        auto position = std::find(m_fields.begin(), m_fields.end(), field);
        if (position == m_fields.end())
            return nullptr;
        return &(*m_value)[static_cast<std::size_t>(position - m_fields.begin())];
    }
    auto found = m_value->find(std::string(field));
    return found == m_value->end() ? nullptr : &*found;
}

Result<std::string, DecodeError> RecordReader::required_string(std::string_view field) const
{
    auto const* value = member(field);
    if (!value)
        return DecodeError { fmt::format("missing field `{}`", field) };
    if (!value->is_string())
        return DecodeError { fmt::format("{}: invalid type: {}, expected a string", field, describe_json_value(*value)) };
    return value->get<std::string>();
}

Result<std::optional<std::string>, DecodeError> RecordReader::optional_string(std::string_view field) const
{
    auto const* value = member(field);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return DecodeError { fmt::format("{}: invalid type: {}, expected a string", field, describe_json_value(*value)) };
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::int64_t, DecodeError> RecordReader::required_integer(std::string_view field) const
{
    auto const* value = member(field);
    if (!value)
        return DecodeError { fmt::format("missing field `{}`", field) };
    if (value->is_number_integer() && !(value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return value->get<std::int64_t>();
    return DecodeError { fmt::format("{}: invalid type: {}, expected i64", field, describe_json_value(*value)) };
}

Result<std::optional<std::int64_t>, DecodeError> RecordReader::optional_integer(std::string_view field) const
{
    auto const* value = member(field);
    if (!value || value->is_null())
        return std::optional<std::int64_t>();
    auto result = required_integer(field);
    if (!result)
        return result.error();
    return std::optional<std::int64_t>(*result);
}

Result<bool, DecodeError> RecordReader::required_bool(std::string_view field) const
{
    auto const* value = member(field);
    if (!value)
        return DecodeError { fmt::format("missing field `{}`", field) };
    if (!value->is_boolean())
        return DecodeError { fmt::format("{}: invalid type: {}, expected a boolean", field, describe_json_value(*value)) };
    return value->get<bool>();
}

Result<std::optional<bool>, DecodeError> RecordReader::optional_bool(std::string_view field) const
{
    auto const* value = member(field);
    if (!value || value->is_null())
        return std::optional<bool>();
    auto result = required_bool(field);
    if (!result)
        return result.error();
    return std::optional<bool>(*result);
}

} // namespace velmora
