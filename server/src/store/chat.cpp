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

namespace {

// A row past its retention, as a condition on `chat_messages` named `c`.
// sent_at ("…T…+00:00") and read_at ("… …", no offset) are different text
// forms, so both are compared as points in time. julianday keeps the
// milliseconds that datetime() would cut off, so the cut-off stays strict.
std::string const& expired_condition()
{
    static std::string const condition = std::string("((c.kind = 'text' AND julianday(c.sent_at) < julianday('now', '")
        + std::string(text_retention_modifier) + "')) "
                                                 "OR (c.kind = 'share' AND c.read_at IS NOT NULL AND julianday(c.read_at) < julianday('now', '"
        + std::string(read_share_retention_modifier) + "')) "
                                                       "OR (c.kind = 'share' AND c.read_at IS NULL AND julianday(c.sent_at) < julianday('now', '"
        + std::string(unread_share_retention_modifier) + "')))";
    return condition;
}

// One second past the cut-off of text rows, as a sent_at text: the batches
// walk (kind, sent_at) only below it, and the exact test above decides each
// row. Every sent_at carries the same offset, so texts compare in time
// order; the second's margin covers a row exactly at the cut-off, whose
// text without a fraction sorts before the bound's.
std::string const& text_walk_bound()
{
    static std::string const bound = std::string("strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '") + std::string(text_retention_modifier) + "', '+1 second')";
    return bound;
}

} // namespace

Result<std::size_t> purge_old_chat_batch(DbConnection& db, std::size_t max_rows)
{
    // Text rows below their age bound, walked in the (kind, sent_at) index.
    // Share rows are few (one per grant): they are tested one by one, read
    // ones by when they were read, which the index does not hold.
    static std::string const sql = std::string("DELETE FROM chat_messages WHERE rowid IN ("
                                               "SELECT c.rowid FROM chat_messages c WHERE c.kind = 'text' AND c.sent_at < ")
        + text_walk_bound() + " AND " + expired_condition()
        + " UNION ALL SELECT c.rowid FROM chat_messages c WHERE c.kind = 'share' AND " + expired_condition() + " LIMIT ?1)";
    auto const limit = static_cast<std::int64_t>(max_rows);
    TRY(db.execute(sql, limit));
    return static_cast<std::size_t>(db.changes());
}

Result<void> purge_old_chat(DbConnection& db)
{
    while (TRY(purge_old_chat_batch(db, chat_purge_batch_rows)) == chat_purge_batch_rows) { }
    return {};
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
    // Both threads are read newest first along an index, so a page costs
    // its own rows however many the thread holds.
    static std::string const all_staff_sql = std::string(history_columns)
        + "WHERE c.to_user_id IS NULL ORDER BY c.sent_at DESC LIMIT ?1";
    // The pair thread is four runs of (from_user_id, to_user_id, sent_at),
    // each its newest `limit`: the two directions and each user's
    // all-staff messages. UNION drops a row found twice (a thread with
    // oneself), so each row is still answered once.
    static std::string const pair_sql = [] {
        auto run = [](std::string_view from, std::string_view to) {
            return std::string("SELECT * FROM (SELECT c.rowid AS row_id, c.sent_at AS sent_at FROM chat_messages c WHERE c.from_user_id = ")
                + std::string(from) + " AND c.to_user_id " + std::string(to) + " ORDER BY c.sent_at DESC LIMIT ?3)";
        };
        return std::string(history_columns) + "JOIN (" + run("?1", "= ?2") + " UNION " + run("?2", "= ?1") + " UNION " + run("?1", "IS NULL")
            + " UNION " + run("?2", "IS NULL") + ") AS thread ON thread.row_id = c.rowid ORDER BY thread.sent_at DESC LIMIT ?3";
    }();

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
