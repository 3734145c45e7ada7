#include "velmora/common/strict_json.hpp"

#include "velmora/common/ascii.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

using nlohmann::json;

namespace {

// A string value of at least long_string_bytes between its quotes, read
// here: nlohmann's reader copies every byte of a string twice as it goes
// (into the value and into the token it keeps for its error messages), each
// copy growing by doubling, so a note body near its bound was held about
// four times over while its request was read. Read here, it is held once
// beside the request's own bytes.
constexpr std::size_t long_string_bytes = 64 * 1024;

struct LongString {
    std::size_t begin = 0; // the first byte after the opening quote
    std::size_t end = 0; // the closing quote
    std::size_t ordinal = 0; // among the text's string values (keys not counted)
    std::string value;
};

// Four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        int digit = hex_value(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    auto within = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
    unsigned const lead = byte(at);
    if (within(lead, 0xC2, 0xDF))
        return within(byte(at + 1), 0x80, 0xBF) ? 2 : 0;
    if (within(lead, 0xE0, 0xEF)) {
        unsigned const low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned const high = lead == 0xED ? 0x9F : 0xBF;
        return within(byte(at + 1), low, high) && within(byte(at + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (within(lead, 0xF0, 0xF4)) {
        unsigned const low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned const high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(byte(at + 1), low, high) && within(byte(at + 2), 0x80, 0xBF) && within(byte(at + 3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Where decode_into puts what it decodes: appended to a string, nowhere (a
// check only), or over the text itself from its start (in_place: decoding
// never makes text longer, so the bytes written stay behind those still to
// be read).
struct AppendTo {
    std::string& out;
    void append(std::string_view bytes) { out.append(bytes); }
};
struct CheckOnly {
    void append(std::string_view) { }
};
struct InPlace {
    char* data;
    std::size_t written = 0;
    void append(std::string_view bytes)
    {
        std::memmove(data + written, bytes.data(), bytes.size());
        written += bytes.size();
    }
};

// The string between `begin` and its closing quote `end`, decoded as
// nlohmann's reader decodes it, into `out`; false for anything it would
// refuse, which is then left to it, so its account of the fault is the one
// given.
template<class Out>
bool decode_into(std::string_view text, std::size_t begin, std::size_t end, Out& out)
{
    std::size_t i = begin;
    while (i < end) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x20)
            return false;
        if (c < 0x80 && c != '\\') {
            // A run of plain ASCII at once.
            std::size_t run = i + 1;
            while (run < end) {
                auto const next = static_cast<unsigned char>(text[run]);
                if (next < 0x20 || next >= 0x80 || next == '\\')
                    break;
                ++run;
            }
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        if (c >= 0x80) {
            auto const length = utf8_sequence(text, i);
            if (length == 0 || i + length > end)
                return false;
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        if (i + 1 >= end)
            return false;
        char const escape = text[i + 1];
        i += 2;
        char single = 0;
        switch (escape) {
        case '"': single = '"'; break;
        case '\\': single = '\\'; break;
        case '/': single = '/'; break;
        case 'b': single = '\b'; break;
        case 'f': single = '\f'; break;
        case 'n': single = '\n'; break;
        case 'r': single = '\r'; break;
        case 't': single = '\t'; break;
        case 'u': {
            long const first = i + 4 <= end ? hex4(text, i) : -1;
            if (first < 0)
                return false;
            i += 4;
            char32_t code_point = static_cast<char32_t>(first);
            if (first >= 0xDC00 && first <= 0xDFFF)
                return false;
            if (first >= 0xD800 && first <= 0xDBFF) {
                if (i + 6 > end || text[i] != '\\' || text[i + 1] != 'u')
                    return false;
                long const second = hex4(text, i + 2);
                if (second < 0xDC00 || second > 0xDFFF)
                    return false;
                i += 6;
                code_point = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
            }
            std::string encoded;
            append_utf8(encoded, code_point);
            out.append(encoded);
            continue;
        }
        default:
            return false;
        }
        out.append(std::string_view(&single, 1));
    }
    return true;
}

std::optional<std::string> decode_string(std::string_view text, std::size_t begin, std::size_t end)
{
    std::string value;
    value.reserve(end - begin);
    AppendTo out { value };
    if (!decode_into(text, begin, end, out))
        return std::nullopt;
    return value;
}

// The text's long string values, decoded, in text order; empty when there
// are none or when any of them is one nlohmann's reader should judge. With
// `largest`, the longest is only checked (its value left empty, to be
// decoded over the text's own bytes) and its index put there.
std::vector<LongString> read_long_strings(std::string_view text, std::optional<std::size_t>* largest = nullptr)
{
    std::vector<LongString> found;
    if (text.size() < long_string_bytes)
        return found;
    std::size_t value_strings = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        std::size_t const begin = i + 1;
        std::size_t end = begin;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size())
            return {}; // no closing quote: the reader's error
        std::size_t after = end + 1;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r'))
            ++after;
        bool const is_key = after < text.size() && text[after] == ':';
        if (!is_key) {
            if (end - begin >= long_string_bytes)
                found.push_back(LongString { begin, end, value_strings, {} });
            ++value_strings;
        }
        i = end + 1;
    }
    std::optional<std::size_t> longest;
    if (largest && !found.empty()) {
        longest = 0;
        for (std::size_t at = 1; at < found.size(); ++at) {
            if (found[at].end - found[at].begin > found[*longest].end - found[*longest].begin)
                longest = at;
        }
    }
    for (std::size_t at = 0; at < found.size(); ++at) {
        auto& piece = found[at];
        if (at == longest) {
            CheckOnly check;
            if (!decode_into(text, piece.begin, piece.end, check))
                return {};
            continue;
        }
        auto value = decode_string(text, piece.begin, piece.end);
        if (!value)
            return {};
        piece.value = std::move(*value);
    }
    if (largest)
        *largest = longest;
    return found;
}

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
    bool string(json::string_t& value)
    {
        // A long string the reader was given empty takes the value read
        // beside it (see read_long_strings).
        if (m_long && m_next_long < m_long->size() && (*m_long)[m_next_long].ordinal == m_value_strings) {
            ++m_value_strings;
            return place(json(std::move((*m_long)[m_next_long++].value)));
        }
        ++m_value_strings;
        return place(json(std::move(value)));
    }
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
    std::vector<LongString>* m_long = nullptr;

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
    std::size_t m_value_strings = 0;
    std::size_t m_next_long = 0;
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

Result<json, JsonReadError> parse_once(std::string_view text, std::vector<std::string>* outer_keys, std::vector<LongString>* long_strings)
{
    json result;
    StrictDomBuilder sax(result, outer_keys);
    sax.m_long = long_strings;
    bool ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (sax.m_too_deep)
        return JsonReadError { JsonReadError::Kind::TooDeep, json_too_deep_detail() };
    if (sax.m_duplicate)
        return JsonReadError { JsonReadError::Kind::DuplicateKey, fmt::format("duplicate field `{}`", *sax.m_duplicate) };
    if (!ok || sax.m_syntax_error)
        return JsonReadError { JsonReadError::Kind::Syntax, strip_exception_tag(sax.m_syntax_error.value_or("invalid JSON")) };
    return result;
}

// The text with each long string's bytes left out (an empty string in its
// place), for the reader; the builder puts the decoded value there.
std::string without_long_strings(std::string_view text, std::vector<LongString> const& long_strings)
{
    std::string rest;
    std::size_t copied = 0;
    for (auto const& piece : long_strings) {
        rest.append(text.substr(copied, piece.begin - copied));
        copied = piece.end;
    }
    rest.append(text.substr(copied));
    return rest;
}

Result<json, JsonReadError> parse_with(std::string_view text, std::vector<std::string>* outer_keys)
{
    auto long_strings = read_long_strings(text);
    if (long_strings.empty())
        return parse_once(text, outer_keys, nullptr);
    auto parsed = parse_once(without_long_strings(text, long_strings), outer_keys, &long_strings);
    if (parsed)
        return parsed;
    // A fault elsewhere: read again whole, so its account (and where it
    // says the fault is) is the reader's own.
    long_strings.clear();
    if (outer_keys)
        outer_keys->clear();
    return parse_once(text, outer_keys, nullptr);
}

// As parse_with, with the longest string decoded over the text's own bytes
// and kept as its value: a note body near its bound is then held once, not
// once as request bytes and again as its value.
Result<json, JsonReadError> parse_owned(std::string&& text, std::vector<std::string>* outer_keys)
{
    std::optional<std::size_t> largest;
    auto long_strings = read_long_strings(text, &largest);
    if (long_strings.empty() || !largest)
        return parse_once(text, outer_keys, nullptr);
    auto const rest = without_long_strings(text, long_strings);
    // Read once with the long strings empty while the text is still whole,
    // so a fault elsewhere still gets the reader's own account of it.
    if (!parse_once(rest, outer_keys, nullptr)) {
        if (outer_keys)
            outer_keys->clear();
        return parse_once(text, outer_keys, nullptr);
    }
    if (outer_keys)
        outer_keys->clear();
    auto& piece = long_strings[*largest];
    InPlace out { text.data() };
    // Checked by read_long_strings: it cannot fail here.
    decode_into(text, piece.begin, piece.end, out);
    text.resize(out.written);
    piece.value = std::move(text);
    return parse_once(rest, outer_keys, &long_strings);
}

} // namespace

Result<json, JsonReadError> parse_json_strict(std::string_view text)
{
    return parse_with(text, nullptr);
}

Result<json, JsonReadError> parse_json_strict(std::string&& text)
{
    return parse_owned(std::move(text), nullptr);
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
