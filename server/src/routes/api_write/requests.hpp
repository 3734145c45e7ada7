#pragma once
// The request records of the change routes, read strictly: unknown keys are
// ignored, a key twice was already refused by the parser, and each field's
// null rule is its record's own (see each reader). Failures are the 422
// plain-text refusal.

#include "http/extract.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "store/note_writes.hpp"
#include "store/notebook_writes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::api_write {

struct CreateNoteRequest {
    std::int64_t notebook_id = 0;
    std::string title;
    std::string body;
    std::vector<std::string> tags;
    bool is_template = false;
};
// body, tags and is_template may be absent, never null.
// Nothing when `body` is within max_note_body_bytes; else the 413 that names the bound.
Result<void> check_note_body(std::string_view body);
// The body text is moved out of `body`, not copied.
Result<CreateNoteRequest> read_create_note(nlohmann::json& body);
// Every field optional; null reads as absent. The body text is moved out of `body`.
Result<store::NoteChange> read_update_note(nlohmann::json& body);

// The header a client names a create with, so that its retry makes nothing
// new; bounded, visible ASCII only.
inline constexpr std::string_view create_key_header = "Idempotency-Key";
inline constexpr std::size_t max_create_key_length = 128;
// Absent: nothing; present and not a fit key: BadRequest.
Result<std::optional<std::string>> read_create_key(Request const& request);

struct CreateNotebookRequest {
    std::string name;
    std::optional<std::string> patient_canonical_key; // null reads as absent
    bool is_shared = false;                           // absent: false; null refused
};
Result<CreateNotebookRequest> read_create_notebook(nlohmann::json const& body);
// name and is_shared: null is absent; master_note_id and
// patient_canonical_key: null clears the column.
Result<store::NotebookChange> read_update_notebook(nlohmann::json const& body);

// The body of both grant routes: who gets access, and which level.
struct GrantRequest {
    std::string user_id;
    std::string permission;
};
// `record_name` names the record in refusals (GrantAclRequest, GrantNoteAclRequest).
Result<GrantRequest> read_grant(nlohmann::json const& body, std::string_view record_name);

// The path value and the JSON record of a change route.
template<class Key, class Record>
struct ChangeRequest {
    Key key;
    Record record;
};

// Reads a change route's request, refused in this order: the path value
// `key` (decoded by the caller), then the body (type, size up to
// `body_limit`, syntax), then the record `read_record` makes of it (which
// may move text out of the parsed body; the rest goes before the record is
// handed back).
template<class Key, class ReadRecord,
    class Record = typename std::invoke_result_t<ReadRecord&, nlohmann::json&>::value_type>
asio::awaitable<Result<ChangeRequest<Key, Record>>> read_change_request(Request& request, Result<Key> key,
    std::uint64_t body_limit, ReadRecord read_record)
{
    auto key_value = CO_TRY(std::move(key));
    auto body_result = co_await read_json_body(request, body_limit);
    auto body = CO_TRY(std::move(body_result));
    auto record = CO_TRY(read_record(body));
    co_return ChangeRequest<Key, Record> { std::move(key_value), std::move(record) };
}

} // namespace velmora::api_write
