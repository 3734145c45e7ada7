#pragma once
// Records as JSON: a type lists its fields once in `visit_fields`, and both
// writers walk that list: to_json_text() appends the compact text straight
// to a string, record_value() builds an ordered_json value. Keys come out in
// declaration order, always present (an absent value is null).

#include <nlohmann/json.hpp>

#include <cassert>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A type with a field list (the store's records, SearchHit, TagCount, …).
template<class T>
concept RecordType = requires(T const& record) { record.visit_fields([](std::string_view, auto const&) { }); };

namespace json_text {

// `text` as a JSON string, byte for byte what to_compact writes: only '"',
// '\\' and characters below U+0020 are escaped, everything else is raw UTF-8.
void append_string(std::string& out, std::string_view text);

// A record's key and its colon. Keys are names written in this code (lower
// case, digits, '_'), never outside text: nothing in them needs escaping.
inline void append_key(std::string& out, std::string_view key)
{
    assert(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos);
    out += '"';
    out.append(key);
    out.append("\":", 2);
}

// A value whose compact JSON text was written earlier (by append_string,
// and kept): appended as it is.
struct CompactText {
    std::string_view json;
};
inline void append_value(std::string& out, CompactText value) { out.append(value.json); }

inline void append_value(std::string& out, std::int64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}
inline void append_value(std::string& out, std::uint64_t value) { out += std::to_string(value); }
inline void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append_value(std::string& out, std::string_view value) { append_string(out, value); }
inline void append_value(std::string& out, std::string const& value) { append_string(out, value); }
inline void append_value(std::string& out, std::optional<std::string> const& value)
{
    if (value)
        append_string(out, *value);
    else
        out += "null";
}
inline void append_value(std::string& out, std::optional<std::int64_t> const& value)
{
    if (value)
        append_value(out, *value);
    else
        out += "null";
}
template<RecordType Record>
void append_value(std::string& out, Record const& record);
template<RecordType Record>
void append_value(std::string& out, std::optional<Record> const& record)
{
    if (record)
        append_value(out, *record);
    else
        out += "null";
}
template<class Item>
void append_value(std::string& out, std::vector<Item> const& items)
{
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        append_value(out, items[i]);
    }
    out += ']';
}
template<RecordType Record>
void append_value(std::string& out, Record const& record)
{
    out += '{';
    bool first = true;
    record.visit_fields([&](std::string_view key, auto const& value) {
        if (!first)
            out += ',';
        first = false;
        append_key(out, key);
        append_value(out, value);
    });
    out += '}';
}

} // namespace json_text

// The compact JSON text of a record or a list of records.
template<class Value>
std::string to_json_text(Value const& value)
{
    std::string out;
    // A record that knows about how long its text is (a note with its body)
    // is written into one allocation instead of one that keeps doubling.
    if constexpr (requires { value.json_text_size_hint(); })
        out.reserve(value.json_text_size_hint());
    json_text::append_value(out, value);
    return out;
}

// The record as an ordered_json value, keys in declaration order.
template<RecordType Record>
nlohmann::ordered_json record_value(Record const& record);

namespace json_value {

inline nlohmann::ordered_json value_of(std::int64_t value) { return value; }
inline nlohmann::ordered_json value_of(std::uint64_t value) { return value; }
inline nlohmann::ordered_json value_of(bool value) { return value; }
inline nlohmann::ordered_json value_of(std::string_view value) { return std::string(value); }
inline nlohmann::ordered_json value_of(std::string const& value) { return value; }
inline nlohmann::ordered_json value_of(std::optional<std::string> const& value)
{
    if (!value)
        return nullptr;
    return *value;
}
inline nlohmann::ordered_json value_of(std::optional<std::int64_t> const& value)
{
    if (!value)
        return nullptr;
    return *value;
}
template<RecordType Record>
nlohmann::ordered_json value_of(Record const& record)
{
    return record_value(record);
}
template<RecordType Record>
nlohmann::ordered_json value_of(std::optional<Record> const& record)
{
    if (!record)
        return nullptr;
    return record_value(*record);
}
template<class Item>
nlohmann::ordered_json value_of(std::vector<Item> const& items)
{
    auto array = nlohmann::ordered_json::array();
    for (auto const& item : items)
        array.push_back(value_of(item));
    return array;
}

} // namespace json_value

template<RecordType Record>
nlohmann::ordered_json record_value(Record const& record)
{
    auto object = nlohmann::ordered_json::object();
    record.visit_fields([&](std::string_view key, auto const& value) { object[std::string(key)] = json_value::value_of(value); });
    return object;
}

// A JSON array of records as a value, in the given order.
template<RecordType Record>
nlohmann::ordered_json record_array(std::vector<Record> const& records)
{
    return json_value::value_of(records);
}

} // namespace velmora
