#pragma once
// JSON reading that refuses what nlohmann would silently accept: a key given
// twice in one object (nlohmann keeps the last), and nesting deeper than
// max_json_depth. Also one compact writer.

#include "velmora/common/decode_error.hpp"
#include "velmora/common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora {

// Every open array or object costs the reader about 80 bytes of heap, so a
// body of nothing but '[' would cost 80 times its size; no record of ours
// comes near this depth.
constexpr std::size_t max_json_depth = 512;

struct JsonReadError {
    enum class Kind { Syntax, DuplicateKey, TooDeep } kind;
    std::string detail;
};

// The account of a value nested deeper than max_json_depth.
std::string json_too_deep_detail();

// Parses `text` as one JSON value with nothing but white space after it.
Result<nlohmann::json, JsonReadError> parse_json_strict(std::string_view text);
// The same, given the text to use up: its longest string value is decoded
// over the text's own bytes and kept as the value, so a request holding a
// note body near its bound is held once while it is read, not twice.
Result<nlohmann::json, JsonReadError> parse_json_strict(std::string&& text);

// The lenient form for protocols that decide about repeats themselves: a
// repeated key keeps its last value, and the names of the outermost object's
// members are appended to `outer_keys` in the order read, repeats included.
// Only Syntax errors are returned.
Result<nlohmann::json, JsonReadError> parse_json_keeping_last(std::string_view text, std::vector<std::string>& outer_keys);

// Compact text: no blank or line break between tokens, non-ASCII unescaped,
// invalid UTF-8 replaced with U+FFFD rather than failing.
std::string to_compact(nlohmann::json const& value);
std::string to_compact(nlohmann::ordered_json const& value);

// How a value that does not fit is named in a decoding error ("integer `5`", "map").
std::string describe_json_value(nlohmann::json const& value);

// Reads the members of a record given as an object (unknown members ignored)
// or as an array of its values in declaration order. Errors are the detail
// of the 422 refusal.
class RecordReader {
public:
    // `fields` lists the record's members in declaration order.
    static Result<RecordReader, DecodeError> create(nlohmann::json const& value, std::string_view record_name, std::vector<std::string_view> fields);

    Result<std::string, DecodeError> required_string(std::string_view field) const;
    // Absent or null gives nullopt.
    Result<std::optional<std::string>, DecodeError> optional_string(std::string_view field) const;
    Result<std::int64_t, DecodeError> required_integer(std::string_view field) const;
    Result<std::optional<std::int64_t>, DecodeError> optional_integer(std::string_view field) const;
    Result<bool, DecodeError> required_bool(std::string_view field) const;
    Result<std::optional<bool>, DecodeError> optional_bool(std::string_view field) const;
    Result<std::uint64_t, DecodeError> required_unsigned(std::string_view field) const;
    Result<std::optional<std::uint64_t>, DecodeError> optional_unsigned(std::string_view field) const;
    // An array of integers 0..255.
    Result<std::vector<std::uint8_t>, DecodeError> required_bytes(std::string_view field) const;
    // An array whose elements `read_element(json const&)` decodes, e.g. records
    // through their own RecordReader; a failing element is named by its index.
    template<class ReadElement>
    auto required_list(std::string_view field, ReadElement&& read_element) const
        -> Result<std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>, DecodeError>;
    // The raw member (absent gives nullptr-valued json).
    nlohmann::json const* member(std::string_view field) const;

private:
    RecordReader(nlohmann::json const* value, std::string record_name, std::vector<std::string_view> fields)
        : m_value(value)
        , m_record_name(std::move(record_name))
        , m_fields(std::move(fields))
    {
    }
    nlohmann::json const* m_value;
    std::string m_record_name;
    std::vector<std::string_view> m_fields;
};

// Single values with the same complaints as the record reader's, without a
// field name: for values that stand alone, such as a command's arguments.
Result<std::string, DecodeError> read_string(nlohmann::json const& value);
Result<std::uint64_t, DecodeError> read_unsigned(nlohmann::json const& value);
Result<std::vector<std::uint8_t>, DecodeError> read_bytes(nlohmann::json const& value);
// An array decoded element by element; the complaint of a failing element is
// prefixed with its index ("[2]: missing field `name`").
template<class ReadElement>
auto read_list(nlohmann::json const& value, ReadElement&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>, DecodeError>
{
    using Element = typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type;
    if (!value.is_array())
        return DecodeError { "invalid type: " + describe_json_value(value) + ", expected a sequence" };
    std::vector<Element> elements;
    elements.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
        auto element = read_element(value[index]);
        if (!element) {
            std::string detail = "[";
            detail += std::to_string(index);
            detail += "]: ";
            detail += element.error().detail;
            return DecodeError { std::move(detail) };
        }
        elements.push_back(std::move(*element));
    }
    return elements;
}

template<class ReadElement>
auto RecordReader::required_list(std::string_view field, ReadElement&& read_element) const
    -> Result<std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>, DecodeError>
{
    auto const* value = member(field);
    if (!value)
        return DecodeError { "missing field `" + std::string(field) + "`" };
    auto list = read_list(*value, std::forward<ReadElement>(read_element));
    if (!list)
        return DecodeError { std::string(field) + (list.error().detail.starts_with("[") ? "" : ": ") + list.error().detail };
    return list;
}

} // namespace velmora
