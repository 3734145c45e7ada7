// The readers the desktop client needs beside the server's: unsigned 64-bit
// integers and byte arrays, alone or as record members.
#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

#include <limits>

namespace velmora {

using nlohmann::json;

namespace {

// Complaints about a member name it first ("size: invalid type: …").
DecodeError about_field(std::string_view field, DecodeError error)
{
    return DecodeError { fmt::format("{}: {}", field, error.detail) };
}

// Takes only integers from 0 to 255. The range is tested on the full 64-bit value before the cast,
// since casting 256 first would wrap it to 0.
Result<std::uint8_t, DecodeError> read_byte(json const& value)
{
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint8_t>::max())
        return static_cast<std::uint8_t>(value.get<std::uint64_t>());
    // Also true for unsigned numbers, so 256 and -1 both get the out-of-range message; 1.5 or a
    // string falls through to the type one.
    if (value.is_number_integer())
        return DecodeError { fmt::format("invalid value: {}, expected u8", describe_json_value(value)) };
    return DecodeError { fmt::format("invalid type: {}, expected u8", describe_json_value(value)) };
}

} // namespace

Result<std::string, DecodeError> read_string(json const& value)
{
    if (!value.is_string())
        return DecodeError { fmt::format("invalid type: {}, expected a string", describe_json_value(value)) };
    return value.get<std::string>();
}

// Accepts the full 64-bit range. A number written as 3.0 is stored as floating point and refused
// as a wrong type, not converted.
Result<std::uint64_t, DecodeError> read_unsigned(json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // nlohmann stores a non-negative literal as unsigned, so a signed integer here is negative.
    if (value.is_number_integer())
        return DecodeError { fmt::format("invalid value: {}, expected u64", describe_json_value(value)) };
    return DecodeError { fmt::format("invalid type: {}, expected u64", describe_json_value(value)) };
}

Result<std::vector<std::uint8_t>, DecodeError> read_bytes(json const& value)
{
    return read_list(value, read_byte);
}

Result<std::uint64_t, DecodeError> RecordReader::required_unsigned(std::string_view field) const
{
    auto const* value = member(field);
    if (!value)
        return DecodeError { fmt::format("missing field `{}`", field) };
    // The missing-field message above already names the field, so only errors from read_unsigned
    // need the prefix.
    auto number = read_unsigned(*value);
    if (!number)
        return about_field(field, std::move(number).error());
    return number;
}

Result<std::optional<std::uint64_t>, DecodeError> RecordReader::optional_unsigned(std::string_view field) const
{
    auto const* value = member(field);
    // Absent and null both mean no value. Null has to be caught here, as required_unsigned would
    // report it as a type error.
    if (!value || value->is_null())
        return std::optional<std::uint64_t>();
    // This looks the member up again; its error already names the field, so it is passed on as it
    // is.
    auto number = required_unsigned(field);
    if (!number)
        return number.error();
    return std::optional<std::uint64_t>(*number);
}

Result<std::vector<std::uint8_t>, DecodeError> RecordReader::required_bytes(std::string_view field) const
{
    return required_list(field, read_byte);
}

} // namespace velmora
