#pragma once
// The realtime messages, both directions. The server writes every message as
// compact JSON whose object members, nested ones included, come in byte
// order of their names; only '"', '\' and control characters are escaped.
// Every member value is a string, null, an object or an array.

#include "auth/auth_user.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"
#include "store/chat.hpp"
#include "realtime/hub.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// ---- client to server ----

// A chat message to one colleague (`to`) or to all staff (`to` absent or null).
struct ChatSend {
    std::optional<std::string> to;
    std::string body;
    bool operator==(ChatSend const&) const = default;
};

struct Ping {
    bool operator==(Ping const&) const = default;
};

using IncomingMessage = std::variant<ChatSend, Ping>;

// Why a frame's text is not a message: the JSON reader's account, sent back
// after "malformed message: ".
struct MessageParseError {
    std::string detail;
};

// Reads one text frame: exactly one JSON object with a `type` of exactly
// "chat.send" or "presence.ping". chat.send needs a string `body` and takes
// `to` as a string or null; `type`, `to` or `body` given twice is an error;
// other members are ignored.
Result<IncomingMessage, MessageParseError> parse_incoming_message(std::string_view text);

// ---- server to client ----

// The limit of chat.send (its refusals are the message table's Chat… rows).
constexpr std::size_t max_chat_body_code_points = 4000;

enum class ErrorCode { BadRequest, Internal, TooManyRequests };

// The time of a chat row: RFC 3339, UTC, "+00:00", a fraction only when not
// zero with 3, 6 or 9 digits, so that these texts compare in time order.
std::string sent_at_text(std::chrono::system_clock::time_point time);
// A new message id: a random UUID v4, lower-case and hyphenated.
std::string new_message_id();

std::string welcome_message(AuthUser const& user, std::vector<PresenceUser> const& online);
std::string presence_joined_message(std::string_view user_id, std::string_view display_name);
std::string presence_left_message(std::string_view user_id, std::string_view display_name);
std::string chat_text_message(ChatTextRow const& row, std::string_view from_display_name);
std::string chat_share_message(ChatShareRow const& row, std::string_view from_display_name);
// `with_user_id` absent: the all-staff thread was read.
std::string chat_read_message(std::string_view by_user_id, std::optional<std::string> const& with_user_id,
    std::string_view up_to_sent_at);
// The notice the write API sends when a note changes.
std::string note_updated_message(std::string_view by_display_name, std::string_view by_user_id,
    std::string_view note_id, std::string_view title, std::string_view updated_at);
// The notice a docket's creation sends; the id as decimal text, as every member is a string.
std::string notebook_created_message(std::string_view by_display_name, std::string_view by_user_id, std::int64_t notebook_id);
std::string pong_message();
std::string error_message(ErrorCode code, std::string_view message);
// The error frame of an error: its code (bad_request, too_many_requests, else internal) and its row's text.
std::string error_message(ApiError const& error);

} // namespace velmora
