/*
 * Turns client frames into typed messages and builds the JSON texts that go out.
 * parse_incoming_message checks a frame step by step, first the JSON, then the outer object and
 * its `type`, and hands a chat message to read_chat_send for its own fields; the first failed
 * check decides the error detail. The builders gather their members into one JSON object and
 * return it as compact text. They keep no state and send nothing themselves: callers put the text
 * on the queues.
 */
#include "realtime/messages.hpp"

#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora {

using nlohmann::json;

namespace {

MessageParseError parse_error(std::string detail)
{
    return MessageParseError { std::move(detail) };
}

// Reports repeated fields before missing or mistyped ones, and ignores members it does not know. A
// blank or overlong body passes here; ConnectionSession checks that afterwards.
Result<IncomingMessage, MessageParseError> read_chat_send(json const& object, std::vector<std::string> const& keys)
{
    // The object cannot show a repeat: {"body":"a","body":"b"} holds just "b" by now, while keys
    // has `body` twice.
    for (std::string_view name : { "to", "body" }) {
        if (std::count(keys.begin(), keys.end(), name) > 1)
            return parse_error(fmt::format("duplicate field `{}`", name));
    }
    ChatSend message;
    auto body = object.find("body");
    if (body == object.end())
        return parse_error("missing field `body`");
    if (!body->is_string())
        return parse_error(fmt::format("invalid type: {}, expected a string", describe_json_value(*body)));
    message.body = body->get<std::string>();
    auto to = object.find("to");
    // A missing `to` and a null one both leave message.to empty, which makes the chat go to
    // everyone.
    if (to != object.end() && !to->is_null()) {
        if (!to->is_string())
            return parse_error(fmt::format("invalid type: {}, expected a string or null", describe_json_value(*to)));
        message.to = to->get<std::string>();
    }
    return IncomingMessage(std::move(message));
}

// A user as messages name one: in `from`, in the online list, in presence.
json user_object(std::string_view user_id, std::string_view display_name)
{
    return json { { "display_name", display_name }, { "user_id", user_id } };
}

json text_or_null(std::optional<std::string> const& value)
{
    return value ? json(*value) : json(nullptr);
}

// The member added last still sorts into place: a departure reads
// {"display_name":"Ann","type":"presence.left","user_id":"u1"}.
std::string presence_message(std::string_view type, std::string_view user_id, std::string_view display_name)
{
    auto message = user_object(user_id, display_name);
    message["type"] = type;
    return to_compact(message);
}

} // namespace

Result<IncomingMessage, MessageParseError> parse_incoming_message(std::string_view text)
{
    // The parsed object keeps only the last of repeated members, so the
    // member names of the outer object are collected as they are read.
    std::vector<std::string> keys;
    auto parsed = parse_json_keeping_last(text, keys);
    if (!parsed)
        return parse_error(std::move(parsed.error().detail));
    json object = std::move(*parsed);

    // Must come before the look-up of `type`: operator[] with a name throws on an array, a number
    // or a string.
    if (!object.is_object())
        return parse_error(fmt::format("invalid type: {}, expected a message object", describe_json_value(object)));
    auto type_count = std::count(keys.begin(), keys.end(), "type");
    if (type_count == 0)
        return parse_error("missing field `type`");
    if (type_count > 1)
        return parse_error("duplicate field `type`");
    // On this non-const object operator[] would insert a null for a missing member; the count
    // above has ruled that out.
    auto const& type = object["type"];
    if (!type.is_string())
        return parse_error(fmt::format("invalid type: {}, expected a message type", describe_json_value(type)));
    auto const& name = type.get_ref<std::string const&>();
    if (name == "chat.send")
        return read_chat_send(object, keys);
    if (name == "presence.ping")
        return IncomingMessage(Ping {});
    return parse_error(fmt::format("unknown variant `{}`, expected `chat.send` or `presence.ping`", name));
}

std::string sent_at_text(std::chrono::system_clock::time_point time)
{
    return format_rfc3339(time);
}

std::string new_message_id()
{
    return new_uuid_v4();
}

// nlohmann::json keeps object members in a std::map<std::string, …>, whose
// order is the byte order of the names: the order every message needs.

std::string welcome_message(AuthUser const& user, std::vector<PresenceUser> const& online)
{
    // Starts as an array so that an empty list is written as [] and not as null, which a default
    // json value would give.
    json users = json::array();
    for (auto const& entry : online)
        users.push_back(user_object(entry.user_id, entry.display_name));
    return to_compact(json { { "online", std::move(users) }, { "type", "welcome" }, { "user", user.to_json() } });
}

std::string presence_joined_message(std::string_view user_id, std::string_view display_name)
{
    return presence_message("presence.joined", user_id, display_name);
}

std::string presence_left_message(std::string_view user_id, std::string_view display_name)
{
    return presence_message("presence.left", user_id, display_name);
}

// The row holds only the sender's id, so the caller supplies the name. A null `to` marks a chat
// for everyone.
std::string chat_text_message(ChatTextRow const& row, std::string_view from_display_name)
{
    return to_compact(json {
        { "body", row.body },
        { "from", user_object(row.from_user_id, from_display_name) },
        { "id", row.id },
        { "kind", "text" },
        { "sent_at", row.sent_at },
        { "to", text_or_null(row.to_user_id) },
        { "type", "chat.msg" },
    });
}

// Has the same `chat.msg` type as a typed chat; `kind` and the shared_target members tell the two
// apart.
std::string chat_share_message(ChatShareRow const& row, std::string_view from_display_name)
{
    return to_compact(json {
        { "body", row.body },
        { "from", user_object(row.from_user_id, from_display_name) },
        { "id", row.id },
        { "kind", "share" },
        { "sent_at", row.sent_at },
        { "shared_target_id", row.shared_target_id },
        { "shared_target_kind", row.shared_target_kind },
        { "shared_target_name", row.shared_target_name },
        { "to", row.to_user_id },
        { "type", "chat.msg" },
    });
}

std::string chat_read_message(std::string_view by_user_id, std::optional<std::string> const& with_user_id,
    std::string_view up_to_sent_at)
{
    return to_compact(json {
        { "by_user_id", by_user_id },
        { "type", "chat.read" },
        { "up_to_sent_at", up_to_sent_at },
        { "with_user_id", text_or_null(with_user_id) },
    });
}

std::string note_updated_message(std::string_view by_display_name, std::string_view by_user_id,
    std::string_view note_id, std::string_view title, std::string_view updated_at)
{
    return to_compact(json {
        { "by_display_name", by_display_name },
        { "by_user_id", by_user_id },
        { "note_id", note_id },
        { "title", title },
        { "type", "note.updated" },
        { "updated_at", updated_at },
    });
}

// The id goes out as a string, 42 as "42": readers that hold JSON numbers as doubles would lose
// digits above 2^53.
std::string notebook_created_message(std::string_view by_display_name, std::string_view by_user_id, std::int64_t notebook_id)
{
    return to_compact(json {
        { "by_display_name", by_display_name },
        { "by_user_id", by_user_id },
        { "notebook_id", std::to_string(notebook_id) },
        { "type", "notebook.created" },
    });
}

std::string pong_message()
{
    // Both pairs of braces are needed: a list holding one name-value pair becomes an object, while
    // a single pair of braces would give the array ["type","pong"].
    return to_compact(json { { "type", "pong" } });
}

// Codes other than the two named ones read `internal`, so a new ErrorCode value needs its own
// branch here.
std::string error_message(ErrorCode code, std::string_view message)
{
    return to_compact(json {
        { "code", code == ErrorCode::BadRequest ? "bad_request" : code == ErrorCode::TooManyRequests ? "too_many_requests" : "internal" },
        { "message", message },
        { "type", "error" },
    });
}

// The kind picks just the code, with Internal for the kinds not named. The detail goes out
// unchanged in each case, so it must be text the client may read.
std::string error_message(ApiError const& error)
{
    auto code = ErrorCode::Internal;
    if (error.kind() == ApiErrorKind::BadRequest)
        code = ErrorCode::BadRequest;
    else if (error.kind() == ApiErrorKind::TooManyRequests)
        code = ErrorCode::TooManyRequests;
    return error_message(code, error.detail());
}

} // namespace velmora
