#pragma once
// Query strings and percent-decoding. Query records are decoded as HTML form
// queries ('+' is a blank, "%2B" a plus); the session token keeps its own
// rule ('+' stays '+'), see auth/extract.cpp.

#include "velmora/common/ascii.hpp"
#include "velmora/common/decode_error.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Decodes "%" + two hex digits (either case); an invalid escape stays as it
// is. The result is made valid UTF-8 (U+FFFD for invalid bytes).
std::string percent_decode(std::string_view text, PlusSign plus);

// Splits a query on '&' and each piece at its first '=', form-decoding both
// sides. Empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// A strict reader for a query record: declared keys given twice are refused,
// unknown keys ignored. Errors are the detail of the plain-text 400.
class QueryReader {
public:
    static Result<QueryReader, DecodeError> create(std::string_view query, std::vector<std::string_view> declared_keys);

    std::optional<std::string> text(std::string_view key) const;
    // An optional leading '+' or '-', then decimal digits, within int64.
    Result<std::optional<std::int64_t>, DecodeError> integer(std::string_view key) const;
    // Exactly "true" or "false".
    Result<std::optional<bool>, DecodeError> boolean(std::string_view key) const;

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

// Parses an int64 as the query and path rules take it: optional sign, digits only.
std::optional<std::int64_t> parse_int64(std::string_view text);

} // namespace velmora
