#include "store/chat.hpp"

namespace velmora {

nlohmann::ordered_json ChatMessage::to_record() const
{
    auto text_or_null = [](std::optional<std::string> const& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json record;
    record["id"] = id;
    record["from_user_id"] = from_user_id;
    record["from_display_name"] = text_or_null(from_display_name);
    record["to_user_id"] = text_or_null(to_user_id);
    record["body"] = body;
    record["sent_at"] = sent_at;
    record["kind"] = kind;
    // Clients tell a share notice by these keys being there at all.
    if (shared_target_kind)
        record["shared_target_kind"] = *shared_target_kind;
    if (shared_target_id)
        record["shared_target_id"] = *shared_target_id;
    if (shared_target_name)
        record["shared_target_name"] = *shared_target_name;
    if (read_at)
        record["read_at"] = *read_at;
    return record;
}

Result<void> insert_chat_text(DbConnection& db, ChatTextRow const& row)
{
    // kind is left to its column default, "text".
    return db.execute("INSERT INTO chat_messages (id, from_user_id, to_user_id, body, sent_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        row.id, row.from_user_id, row.to_user_id, row.body, row.sent_at);
}

Result<void> insert_chat_share(DbConnection& db, ChatShareRow const& row)
{
    return db.execute("INSERT INTO chat_messages (id, from_user_id, to_user_id, body, sent_at, kind, shared_target_kind, shared_target_id, shared_target_name) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, 'share', ?6, ?7, ?8)",
        row.id, row.from_user_id, row.to_user_id, row.body, row.sent_at, row.shared_target_kind, row.shared_target_id, row.shared_target_name);
}

Result<void> purge_old_chat(DbConnection& db)
{
    // sent_at ("…T…+00:00") and read_at ("… …", no offset) are different text
    // forms, so both are compared as points in time. julianday keeps the
    // milliseconds that datetime() would cut off, so the cut-off stays strict.
    static std::string const sql = std::string("DELETE FROM chat_messages WHERE "
                                               "(kind = 'text' AND julianday(sent_at) < julianday('now', '")
        + std::string(text_retention_modifier) + "')) "
                                                 "OR (kind = 'share' AND read_at IS NOT NULL AND julianday(read_at) < julianday('now', '"
        + std::string(read_share_retention_modifier) + "')) "
                                                       "OR (kind = 'share' AND read_at IS NULL AND julianday(sent_at) < julianday('now', '"
        + std::string(unread_share_retention_modifier) + "'))";
    return db.execute(sql);
}

namespace {

constexpr std::string_view history_columns = "SELECT c.id, c.from_user_id, u.display_name, c.to_user_id, c.body, c.sent_at, c.kind, "
                                             "c.shared_target_kind, c.shared_target_id, c.shared_target_name, c.read_at "
                                             "FROM chat_messages c LEFT JOIN users u ON u.id = c.from_user_id ";

Result<ChatMessage> read_chat_message(Statement const& statement)
{
    ChatMessage message;
    message.id = TRY(statement.text(0));
    message.from_user_id = TRY(statement.text(1));
    message.from_display_name = TRY(statement.optional_text(2));
    message.to_user_id = TRY(statement.optional_text(3));
    message.body = TRY(statement.text(4));
    message.sent_at = TRY(statement.text(5));
    message.kind = TRY(statement.text(6));
    message.shared_target_kind = TRY(statement.optional_text(7));
    message.shared_target_id = TRY(statement.optional_text(8));
    message.shared_target_name = TRY(statement.optional_text(9));
    message.read_at = TRY(statement.optional_text(10));
    return message;
}

} // namespace

Result<std::vector<ChatMessage>> load_chat_history(DbConnection& db, std::string_view caller_id,
    std::optional<std::string> const& with_user_id, std::int64_t limit)
{
    static std::string const all_staff_sql = std::string(history_columns)
        + "WHERE c.to_user_id IS NULL ORDER BY c.sent_at DESC LIMIT ?1";
    // The pair thread also carries the all-staff messages of either user.
    static std::string const pair_sql = std::string(history_columns)
        + "WHERE ((c.from_user_id = ?1 AND c.to_user_id = ?2) OR (c.from_user_id = ?2 AND c.to_user_id = ?1) "
          "OR (c.to_user_id IS NULL AND (c.from_user_id = ?1 OR c.from_user_id = ?2))) "
          "ORDER BY c.sent_at DESC LIMIT ?3";

    auto statement = TRY(db.prepare(with_user_id ? pair_sql : all_staff_sql));
    if (with_user_id)
        TRY(statement.bind_all(caller_id, *with_user_id, limit));
    else
        TRY(statement.bind_all(limit));

    std::vector<ChatMessage> messages;
    while (TRY(statement.step()))
        messages.push_back(TRY(read_chat_message(statement)));
    return messages;
}

Result<ReadMark> mark_thread_read(DbConnection& db, std::string_view up_to_message_id, std::string_view caller_id,
    std::optional<std::string> const& thread_with)
{
    // The cut-off lookup and the marking run in one write step, so nothing is
    // written between them.

    ReadMark mark;
    {
        auto lookup = TRY(db.prepare("SELECT sent_at FROM chat_messages WHERE id = ?1"));
        TRY(lookup.bind(1, up_to_message_id));
        // Only a missing row means "no cut-off"; a failing statement is an error.
        if (!TRY(lookup.step()))
            return mark;
        mark.cut_off = TRY(lookup.text(0));
    }

    // Pair thread: only the other user's messages to the caller. All staff:
    // everyone's but the caller's, and read_at is one column for all readers.
    std::string_view const update_sql = thread_with
        ? "UPDATE chat_messages SET read_at = datetime('now') WHERE read_at IS NULL AND sent_at <= ?1 "
          "AND from_user_id = ?2 AND to_user_id = ?3 RETURNING from_user_id"
        : "UPDATE chat_messages SET read_at = datetime('now') WHERE read_at IS NULL AND sent_at <= ?1 "
          "AND to_user_id IS NULL AND from_user_id <> ?2 RETURNING from_user_id";
    auto update = TRY(db.prepare(update_sql));
    if (thread_with)
        TRY(update.bind_all(*mark.cut_off, *thread_with, caller_id));
    else
        TRY(update.bind_all(*mark.cut_off, caller_id));
    while (TRY(update.step()))
        mark.sender_ids.push_back(TRY(update.text(0)));
    return mark;
}

} // namespace velmora
