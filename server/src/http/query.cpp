/*
 * Decodes query strings and reads typed values from them. QueryReader::create() splits and decodes
 * the query through parse_form_query() and keeps the declared keys; integer() and boolean() then
 * build on text(), converting only when a value is asked for. A missing key is therefore a
 * successful empty result, and a malformed value an error naming its key.
 */
#include "http/query.hpp"

#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace velmora {

// UTF-8 is repaired after decoding, because one character may be spread over several escapes:
// "%C3%A9" is two bytes that form a single "é".
std::string percent_decode(std::string_view text, PlusSign plus)
{
    return lossy_utf8(percent_decode_bytes(text, plus));
}

// Splitting comes before decoding, so an escaped separator stays inside its value: "a=b%26c" is
// one pair, a and "b&c". A piece without '=' gets an empty value, and "a=b=c" gives a the value
// "b=c".
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty())
            continue;
        auto eq = piece.find('=');
        auto name = piece.substr(0, eq);
        auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(percent_decode(name, PlusSign::IsBlank), percent_decode(value, PlusSign::IsBlank));
    }
    return pairs;
}

std::optional<std::int64_t> parse_int64(std::string_view text)
{
    // std::from_chars accepts a leading '-' but not a '+', so the plus is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || (text.front() == '-' && text.size() == 1))
        return std::nullopt;
    for (std::size_t i = (text.front() == '-') ? 1 : 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits are already checked, so what is caught here is overflow: 9223372036854775807
    // passes, 9223372036854775808 gives nothing.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Result<QueryReader, DecodeError> QueryReader::create(std::string_view query, std::vector<std::string_view> declared_keys)
{
    QueryReader reader;
    for (auto& [name, value] : parse_form_query(query)) {
        bool declared = std::find(declared_keys.begin(), declared_keys.end(), name) != declared_keys.end();
        if (!declared)
            continue;
        // Names are compared after decoding, so with `a` declared, "a=1&%61=2" is refused as a
        // duplicate. Undeclared keys were skipped above and may repeat.
        for (auto const& existing : reader.m_pairs) {
            if (existing.first == name)
                return DecodeError { fmt::format("duplicate field `{}`", name) };
        }
        reader.m_pairs.emplace_back(std::move(name), std::move(value));
    }
    return reader;
}

// A key sent without a value, "key=" or "key", gives an empty string; nothing is returned only
// when the key was not sent.
std::optional<std::string> QueryReader::text(std::string_view key) const
{
    for (auto const& [name, value] : m_pairs) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// An empty value is not treated as a missing one: "key=" is an error here.
Result<std::optional<std::int64_t>, DecodeError> QueryReader::integer(std::string_view key) const
{
    auto value = text(key);
    if (!value)
        return std::optional<std::int64_t>();
    auto number = parse_int64(*value);
    if (!number)
        return DecodeError { fmt::format("{}: invalid value {:?}, expected a 64-bit integer", key, *value) };
    return std::optional<std::int64_t>(*number);
}

// The comparison is exact, so "True", "1" and an empty value are all errors.
Result<std::optional<bool>, DecodeError> QueryReader::boolean(std::string_view key) const
{
    auto value = text(key);
    if (!value)
        return std::optional<bool>();
    if (*value == "true")
        return std::optional<bool>(true);
    if (*value == "false")
        return std::optional<bool>(false);
    return DecodeError { fmt::format("{}: provided string was not `true` or `false`", key) };
}

} // namespace velmora
