/*
 * Turns the parsed JSON bodies of the change routes, and one request header, into the typed
 * records the handlers pass to the store. A body reader opens a RecordReader with the names of its
 * fields, takes them one at a time and checks text bounds where the record has them. TRY returns
 * the first refusal, so the order of the lines decides which error a caller with several mistakes
 * hears. Roles and the database are left to the handlers. The two note readers move the body text
 * out of the JSON they are given, so that object should not be read again afterwards.
 */
#include "routes/api_write/requests.hpp"

#include "core/api_messages.hpp"
#include "core/text_bounds.hpp"
#include "http/extract.hpp"
#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

namespace velmora::api_write {

namespace {

// Changes the error type from DecodeError to the API's refusal, keeping only the detail text, so
// that TRY can pass it up through the readers below. The value is moved out, not copied.
template<class T>
Result<T> decoded(Result<T, DecodeError> value)
{
    if (!value)
        return json_data_refusal(value.error().detail);
    return std::move(*value);
}

// The record reads `body` in place, so the JSON must outlive it. The field names are views as
// well; the callers pass literals, which last for the whole program.
Result<RecordReader> open_record(nlohmann::json const& body, std::string_view name, std::vector<std::string_view> fields)
{
    return decoded(RecordReader::create(body, name, std::move(fields)));
}

// A field that may be absent but never null.
Result<void> refuse_null(RecordReader const& record, std::string_view field, std::string_view expected)
{
    auto const* value = record.member(field);
    // A null pointer means the field is absent and passes; a JSON null was sent and is refused.
    // Without this check a null `tags` on create would quietly become an empty list.
    if (value && value->is_null())
        return api_message::JsonFieldNull(field, expected);
    return {};
}

// An array of strings; absent or null gives nullopt (the callers decide
// whether null is allowed before asking).
Result<std::optional<std::vector<std::string>>> optional_string_list(RecordReader const& record, std::string_view field)
{
    auto const* value = record.member(field);
    if (!value || value->is_null())
        return std::optional<std::vector<std::string>>();
    if (!value->is_array())
        return api_message::JsonFieldNotList(field, describe_json_value(*value));
    std::vector<std::string> items;
    for (auto const& item : *value) {
        // One wrong item refuses the whole list, and the message describes that item: ["a", 3] is
        // refused for the 3.
        if (!item.is_string())
            return api_message::JsonFieldNotText(field, describe_json_value(item));
        items.push_back(item.get<std::string>());
    }
    // An empty array gives an empty vector, not nullopt, so an update can tell "no tags" from
    // "tags not mentioned".
    return std::optional<std::vector<std::string>>(std::move(items));
}

// Absent: no change; null: set NULL; a string: set it.
Result<store::NullableChange> nullable_change(RecordReader const& record, std::string_view field)
{
    auto const* value = record.member(field);
    if (!value)
        return store::NullableChange();
    // The empty optional is passed as a value, which keeps "set NULL" apart from the default-made
    // NullableChange of an absent field.
    if (value->is_null())
        return store::NullableChange(std::optional<std::string>());
    if (!value->is_string())
        return api_message::JsonFieldNotText(field, describe_json_value(*value));
    return store::NullableChange(value->get<std::string>());
}

// An optional string moved out of the parsed request rather than copied:
// a note body near its bound is then held once. `body` is the object
// `record` reads (the member is left empty); refusals are the reader's own.
Result<std::optional<std::string>> take_optional_string(nlohmann::json& body, RecordReader const& record, std::string const& field)
{
    auto found = body.find(field);
    // Only a string is moved; an absent field or another type goes to the reader, which decides
    // between nullopt and a refusal.
    if (found == body.end() || !found->is_string())
        return decoded(record.optional_string(field));
    return std::optional<std::string>(std::move(found->get_ref<std::string&>()));
}

// The bounds are checked on what will be stored: titles, names and tags are trimmed first.
Result<void> check_trimmed(TextBound bound, std::optional<std::string> const& text)
{
    if (!text)
        return {};
    // Trimming here is for measuring only: the text keeps its outer blanks, and the create
    // handlers trim again before they store a title or name.
    return check_bound(bound, trim(*text));
}

Result<void> check_tags(std::optional<std::vector<std::string>> const& tags)
{
    if (!tags)
        return {};
    for (auto const& tag : *tags)
        TRY(check_bound(TextBound::TagName, trim(tag)));
    return {};
}

} // namespace

Result<void> check_note_body(std::string_view body)
{
    // Counts bytes, not characters, and a body exactly at the bound passes. The message gives the
    // bound in whole mebibytes, rounded down by the division.
    if (body.size() > max_note_body_bytes)
        return api_message::NoteBodyTooLarge(max_note_body_bytes / (1024 * 1024));
    return {};
}

Result<CreateNoteRequest> read_create_note(nlohmann::json& body)
{
    auto record = TRY(open_record(body, "CreateNoteRequest", { "notebook_id", "title", "body", "tags", "is_template" }));
    CreateNoteRequest request;
    request.notebook_id = TRY(decoded(record.required_integer("notebook_id")));
    request.title = TRY(decoded(record.required_string("title")));
    TRY(refuse_null(record, "body", "a string"));
    TRY(refuse_null(record, "tags", "a sequence"));
    TRY(refuse_null(record, "is_template", "a boolean"));
    // Null was refused above, so value_or only fills in for an absent field: a note sent without a
    // body gets an empty one.
    request.body = TRY(take_optional_string(body, record, "body")).value_or(std::string());
    TRY(check_note_body(request.body));
    request.tags = TRY(optional_string_list(record, "tags")).value_or(std::vector<std::string>());
    request.is_template = TRY(decoded(record.optional_bool("is_template"))).value_or(false);
    TRY(check_trimmed(TextBound::NoteTitle, request.title));
    TRY(check_tags(request.tags));
    return request;
}

Result<store::NoteChange> read_update_note(nlohmann::json& body)
{
    auto record = TRY(open_record(body, "UpdateNoteRequest", { "title", "body", "tags", "is_template", "is_shared", "base_updated_at" }));
    store::NoteChange change;
    change.title = TRY(decoded(record.optional_string("title")));
    change.body = TRY(take_optional_string(body, record, "body"));
    // A body sent as "" is still a change: the optional is set, and update_note writes a new,
    // empty version. Only an unset optional leaves the file alone.
    if (change.body)
        TRY(check_note_body(*change.body));
    // Null is not refused on this route, so null tags read the same as absent ones and change
    // nothing.
    change.tags = TRY(optional_string_list(record, "tags"));
    change.is_template = TRY(decoded(record.optional_bool("is_template")));
    change.is_shared = TRY(decoded(record.optional_bool("is_shared")));
    change.base_updated_at = TRY(decoded(record.optional_string("base_updated_at")));
    TRY(check_trimmed(TextBound::NoteTitle, change.title));
    TRY(check_tags(change.tags));
    return change;
}

Result<CreateNotebookRequest> read_create_notebook(nlohmann::json const& body)
{
    auto record = TRY(open_record(body, "CreateNotebookRequest", { "name", "patient_canonical_key", "is_shared" }));
    CreateNotebookRequest request;
    request.name = TRY(decoded(record.required_string("name")));
    // Left optional on purpose of meaning: create_notebook takes a sent key as it is, even an
    // empty one, and looks for a patient in the name only when there is none.
    request.patient_canonical_key = TRY(decoded(record.optional_string("patient_canonical_key")));
    TRY(refuse_null(record, "is_shared", "a boolean"));
    request.is_shared = TRY(decoded(record.optional_bool("is_shared"))).value_or(false);
    TRY(check_trimmed(TextBound::NotebookName, request.name));
    return request;
}

Result<store::NotebookChange> read_update_notebook(nlohmann::json const& body)
{
    auto record = TRY(open_record(body, "UpdateNotebookRequest", { "name", "is_shared", "master_note_id", "patient_canonical_key" }));
    store::NotebookChange change;
    change.name = TRY(decoded(record.optional_string("name")));
    change.is_shared = TRY(decoded(record.optional_bool("is_shared")));
    // For example, {} leaves the master note as it is, null clears it and "abc" sets it. The name
    // and the shared flag have no such clearing form.
    change.master_note_id = TRY(nullable_change(record, "master_note_id"));
    change.patient_canonical_key = TRY(nullable_change(record, "patient_canonical_key"));
    TRY(check_trimmed(TextBound::NotebookName, change.name));
    return change;
}

Result<GrantRequest> read_grant(nlohmann::json const& body, std::string_view record_name)
{
    auto record = TRY(open_record(body, record_name, { "user_id", "permission" }));
    GrantRequest request;
    request.user_id = TRY(decoded(record.required_string("user_id")));
    // Any string passes; dockets and notes accept different levels, so each grant handler checks
    // its own.
    request.permission = TRY(decoded(record.required_string("permission")));
    return request;
}

Result<std::optional<std::string>> read_create_key(Request const& request)
{
    auto value = request.header(create_key_header);
    if (!value)
        return std::optional<std::string> {};
    // An absent header means a create without a key, but one sent empty is refused, not treated as
    // absent.
    if (value->empty() || value->size() > max_create_key_length)
        return api_message::CreateKeyInvalid(max_create_key_length);
    for (char c : *value) {
        // Allows visible ASCII without the space. A byte such as 0xC3 is refused whether char is
        // signed (-61, below 0x21) or unsigned (195, above 0x7E).
        if (c < 0x21 || c > 0x7E)
            return api_message::CreateKeyInvalid(max_create_key_length);
    }
    return std::optional(std::string(*value));
}

} // namespace velmora::api_write
