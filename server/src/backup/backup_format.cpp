/*
 * Turns the header and manifest records into JSON text and back. The writers fill ordered objects
 * key by key. The readers parse the text, wrap it in a RecordReader that knows the record's keys,
 * and pull the fields out one by one. The first failure ends the read and comes back as plain
 * message text instead of a record.
 */
#include "backup/backup_format.hpp"

#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace velmora {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps the order of insertion, where plain json would sort the keys by name. A new
// field needs its place both here and in the key list of read_backup_header, because that reader
// also accepts a record as an array of values by position.
std::string write_backup_header(BackupHeader const& header)
{
    ordered_json argon2;
    argon2["m_kib"] = header.argon2.m_kib;
    argon2["t"] = header.argon2.t;
    argon2["p"] = header.argon2.p;
    ordered_json value;
    value["version"] = header.version;
    value["kdf"] = header.kdf;
    value["argon2"] = std::move(argon2);
    value["salt_b64"] = header.salt_b64;
    value["nonce_b64"] = header.nonce_b64;
    value["created_at"] = header.created_at;
    value["source"] = header.source;
    return to_compact(value);
}

std::string write_backup_manifest(BackupManifest const& manifest)
{
    ordered_json value;
    value["format_version"] = manifest.format_version;
    value["source_server_version"] = manifest.source_server_version;
    value["created_at"] = manifest.created_at;
    value["user_count"] = manifest.user_count;
    value["notebook_count"] = manifest.notebook_count;
    value["note_count"] = manifest.note_count;
    value["attachment_count"] = manifest.attachment_count;
    // The false leaves non-ASCII characters unescaped, and the replace handler substitutes invalid
    // UTF-8 where the default handler would throw.
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Unwraps a reader result, turning its DecodeError into the message text.
#define TRY_FIELD(expression)                          \
    __extension__({                                    \
        auto _field = (expression);                    \
        if (!_field.has_value())                       \
            return std::move(_field).error().detail;   \
        std::move(_field).value();                     \
    })

// Tells three failures apart: an absent field, an integer outside the range, and a value of
// another type. So 7 is accepted, -1 and 4294967296 get the "invalid value" message, and 1.5 or a
// string gets "invalid type".
Result<std::uint32_t, DecodeError> required_u32(RecordReader const& reader, std::string_view field)
{
    auto const* value = reader.member(field);
    if (!value)
        return DecodeError { fmt::format("missing field `{}`", field) };
    // The range is checked on the 64-bit value, before the cast could cut it down: 4294967296
    // would otherwise become 0.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    // Also true for unsigned numbers, which is how one too large for the branch above ends up
    // here.
    if (value->is_number_integer())
        return DecodeError { fmt::format("{}: invalid value: integer `{}`, expected u32", field, value->dump()) };
    return DecodeError { fmt::format("{}: invalid type: {}, expected u32", field, describe_json_value(*value)) };
}

// Reduces the parser's error to its text, so that callers whose own error is a string can use
// plain TRY.
Result<json, std::string> parse_record_text(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed)
        return parsed.error().detail;
    return std::move(parsed).value();
}

// The nested object gets a reader and key list of its own. Its three values must be present and
// well formed even though open_backup does not derive the key from them.
Result<ArgonParams, std::string> read_argon_params(RecordReader const& header)
{
    auto const* value = header.member("argon2");
    if (!value)
        return std::string("missing field `argon2`");
    auto reader = TRY_FIELD(RecordReader::create(*value, "ArgonParams", { "m_kib", "t", "p" }));
    ArgonParams params;
    params.m_kib = TRY_FIELD(required_u32(reader, "m_kib"));
    params.t = TRY_FIELD(required_u32(reader, "t"));
    params.p = TRY_FIELD(required_u32(reader, "p"));
    return params;
}

} // namespace

// TRY serves the helpers that already fail with a string, TRY_FIELD those that fail with a
// DecodeError. Only the form is checked here: a header with version 2 is returned like any other,
// and open_backup then turns it down.
Result<BackupHeader, std::string> read_backup_header(std::string_view text)
{
    auto value = TRY(parse_record_text(text));
    auto reader = TRY_FIELD(RecordReader::create(value, "BackupHeader",
        { "version", "kdf", "argon2", "salt_b64", "nonce_b64", "created_at", "source" }));
    BackupHeader header;
    header.version = TRY_FIELD(required_u32(reader, "version"));
    header.kdf = TRY_FIELD(reader.required_string("kdf"));
    header.argon2 = TRY(read_argon_params(reader));
    header.salt_b64 = TRY_FIELD(reader.required_string("salt_b64"));
    header.nonce_b64 = TRY_FIELD(reader.required_string("nonce_b64"));
    header.created_at = TRY_FIELD(reader.required_string("created_at"));
    header.source = TRY_FIELD(reader.required_string("source"));
    return header;
}

// format_version must fit a u32, while the counts fill signed 64-bit fields through the reader's
// own integer rule. The version is returned as read, so comparing it with backup_format_version is
// up to the caller.
Result<BackupManifest, std::string> read_backup_manifest(std::string_view text)
{
    auto value = TRY(parse_record_text(text));
    auto reader = TRY_FIELD(RecordReader::create(value, "BackupManifest",
        { "format_version", "source_server_version", "created_at", "user_count", "notebook_count", "note_count", "attachment_count" }));
    BackupManifest manifest;
    manifest.format_version = TRY_FIELD(required_u32(reader, "format_version"));
    manifest.source_server_version = TRY_FIELD(reader.required_string("source_server_version"));
    manifest.created_at = TRY_FIELD(reader.required_string("created_at"));
    manifest.user_count = TRY_FIELD(reader.required_integer("user_count"));
    manifest.notebook_count = TRY_FIELD(reader.required_integer("notebook_count"));
    manifest.note_count = TRY_FIELD(reader.required_integer("note_count"));
    manifest.attachment_count = TRY_FIELD(reader.required_integer("attachment_count"));
    return manifest;
}

} // namespace velmora
