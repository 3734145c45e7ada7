#include "realtime/connection_session.hpp"

#include "core/api_messages.hpp"
#include "velmora/common/unicode.hpp"
#include "logging.hpp"

#include <chrono>

namespace velmora {

namespace {

// An optional text in the debug form the log uses: Some("…") or None.
std::string optional_debug_text(std::optional<std::string> const& value)
{
    if (!value)
        return "None";
    std::string text = "Some(\"";
    for (char c : *value) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

} // namespace

ConnectionSession::ConnectionSession(AppState const& state, AuthUser user, std::string session_key,
    std::shared_ptr<ConnectionQueue> own_queue, std::optional<std::uint64_t> generation)
    : m_db(state.db)
    , m_hub(state.hub)
    , m_write_gate(state.write_gate)
    , m_user(std::move(user))
    , m_session_key(std::move(session_key))
    , m_own_queue(std::move(own_queue))
    , m_generation(generation)
{
}

void ConnectionSession::open()
{
    m_conn_id = m_hub->register_connection(m_user.id, m_user.display_name, m_session_key, m_own_queue, m_generation);
    // Separate lock holdings: other users' texts may already be queued ahead
    // of the welcome, and the online list includes this connection's user.
    auto online = m_hub->online_users();
    reply(welcome_message(m_user, online));
    // Sent for every connection, so a user's second connection is announced again.
    m_hub->broadcast_except(m_user.id, presence_joined_message(m_user.id, m_user.display_name));
}

boost::asio::awaitable<void> ConnectionSession::handle_text(std::string_view text)
{
    auto message = parse_incoming_message(text);
    if (!message) {
        reply(error_message(api_message::ChatMalformed(message.error().detail)));
        co_return;
    }
    if (std::holds_alternative<Ping>(*message)) {
        reply(pong_message());
        co_return;
    }
    co_await handle_chat_send(std::get<ChatSend>(*message));
}

boost::asio::awaitable<void> ConnectionSession::handle_chat_send(ChatSend const& message)
{
    if (!m_hub->take_chat_send(m_user.id)) {
        reply(error_message(api_message::ChatTooFast()));
        co_return;
    }
    auto body = trim(message.body);
    if (body.empty()) {
        reply(error_message(api_message::ChatBodyEmpty()));
        co_return;
    }
    if (code_point_count(body) > max_chat_body_code_points) {
        reply(error_message(api_message::ChatBodyTooLong(max_chat_body_code_points)));
        co_return;
    }

    log::info(realtime_log_target, "chat.send received",
        { log::display("from_user_id", m_user.id),
            log::display("to_user_id", optional_debug_text(message.to)),
            log::display("body_len", std::to_string(body.size())) });

    ChatTextRow row { new_message_id(), m_user.id, message.to, std::string(body), sent_at_text(std::chrono::system_clock::now()) };
    // A change like any other: it waits while a restore replaces the
    // database, so nothing is confirmed into a file about to be replaced.
    auto entering = m_write_gate->enter_write();
    auto hold = co_await std::move(entering);
    // The recipient is not looked up first: an unknown id fails the insert on its foreign key.
    auto storing = m_db->write([&row](DbConnection& db) { return insert_chat_text(db, row); });
    auto stored = co_await std::move(storing);
    if (!stored) {
        log::warn(realtime_log_target, "chat persist failed", { log::display("e", stored.error().debug_string()) });
        reply(error_message(api_message::ChatSaveFailed()));
        co_return;
    }

    auto text = std::make_shared<std::string const>(chat_text_message(row, m_user.display_name));
    // The sender's echo comes first; the sender's other connections never get a copy.
    (void)m_own_queue->push(text);
    if (!row.to_user_id)
        m_hub->broadcast_except(m_user.id, text);
    else if (*row.to_user_id != m_user.id)
        m_hub->send_to_user(*row.to_user_id, text);
}

void ConnectionSession::close()
{
    if (m_hub->remove_connection(m_user.id, m_conn_id) == Departure::LastConnection)
        m_hub->broadcast_all(presence_left_message(m_user.id, m_user.display_name));
    log::info(realtime_log_target, "realtime: disconnect", { log::display("user_id", m_user.id) });
}

void ConnectionSession::reply(std::string text)
{
    // A closed queue drops the text; the session goes on reading.
    (void)m_own_queue->push(std::make_shared<std::string const>(std::move(text)));
}

} // namespace velmora
