#pragma once
// Chat rows in `chat_messages`: storing text messages and share notices,
// the retention purge, a thread's history and read marks. Each runs on a
// connection the caller holds (a write step on the database thread), so the
// caller goes on to the hub only after the step, without the lock.

#include "core/result.hpp"
#include "db/database.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A chat message as sent by a connection; `to_user_id` absent means all staff.
struct ChatTextRow {
    std::string id;
    std::string from_user_id;
    std::optional<std::string> to_user_id;
    std::string body;
    std::string sent_at;
};

// A share notice from the granter to the grantee.
struct ChatShareRow {
    std::string id;
    std::string from_user_id;
    std::string to_user_id;
    std::string body;
    std::string sent_at;
    std::string shared_target_kind;
    std::string shared_target_id;
    std::string shared_target_name;
};

// One stored row as clients get it from the history.
struct ChatMessage {
    std::string id;
    std::string from_user_id;
    std::optional<std::string> from_display_name;
    std::optional<std::string> to_user_id;
    std::string body;
    std::string sent_at;
    std::string kind;
    std::optional<std::string> shared_target_kind;
    std::optional<std::string> shared_target_id;
    std::optional<std::string> shared_target_name;
    std::optional<std::string> read_at;

    // Field order as declared; from_display_name and to_user_id are always
    // present (null allowed), the share fields and read_at only when set.
    nlohmann::ordered_json to_record() const;
};

// What a read mark did: the cut-off (the named message's sent_at; nothing
// when that message does not exist) and the sender of every row it marked.
struct ReadMark {
    std::optional<std::string> cut_off;
    std::vector<std::string> sender_ids;
};

// Text messages and share notices live 48 hours; share notices are kept
// until 48 hours after they were read, or 30 days when never read.
constexpr std::string_view text_retention_modifier = "-48 hours";
constexpr std::string_view read_share_retention_modifier = "-48 hours";
constexpr std::string_view unread_share_retention_modifier = "-30 days";

// Stores a text message (kind takes the column default "text"); Db on failure,
// for instance a recipient that names no user.
Result<void> insert_chat_text(DbConnection& db, ChatTextRow const& row);
// Stores a share notice; Db on failure.
Result<void> insert_chat_share(DbConnection& db, ChatShareRow const& row);
// Rows one purge batch deletes at most: one short write step, so changes
// queued behind it wait milliseconds, not the whole purge.
constexpr std::size_t chat_purge_batch_rows = 500;
// Deletes up to `max_rows` rows past their retention, measured against the
// database's clock; returns how many it deleted (fewer: none are left).
Result<std::size_t> purge_old_chat_batch(DbConnection& db, std::size_t max_rows);
// Deletes every row past its retention, batch after batch in one go (for
// code that holds the writer anyway; requests use the background purge).
Result<void> purge_old_chat(DbConnection& db);

// The newest `limit` rows of a thread, newest first: the all-staff thread
// when `with_user_id` is absent, else the pair thread of the caller and that
// user, which also holds every all-staff message either of them sent.
Result<std::vector<ChatMessage>> load_chat_history(DbConnection& db, std::string_view caller_id,
    std::optional<std::string> const& with_user_id, std::int64_t limit);

// Marks read, up to the sent_at of `up_to_message_id`, the unread messages
// the caller received in the thread (all staff when `thread_with` is absent:
// every other user's all-staff messages, for everyone at once). An unknown
// message id marks nothing and is no error; a failing statement is Db.
Result<ReadMark> mark_thread_read(DbConnection& db, std::string_view up_to_message_id, std::string_view caller_id,
    std::optional<std::string> const& thread_with);

} // namespace velmora
