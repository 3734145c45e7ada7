/*
 * Keeps each user's live connections in a map and puts finished texts on their queues. A
 * connection enters through register_connection and leaves only through remove_connection; the
 * bounds, end_all and close_sessions merely ask its queue to close, and the entry stays listed
 * until it is removed. m_lock guards the map and is held while texts are pushed, which works
 * because a push never waits. A text for several connections is serialised once and shared.
 */
#include "realtime/hub.hpp"

#include "core/api_messages.hpp"
#include "realtime/messages.hpp"

#include <algorithm>
#include <unordered_set>

namespace velmora {

std::shared_ptr<Hub> Hub::create(RealtimeLimits limits)
{
    return std::shared_ptr<Hub>(new Hub(limits));
}

bool Hub::has_room() const
{
    // Entries asked to close still count until they are removed. The lock is released before the
    // answer is used, so this reserves no place.
    return connection_count() < m_limits.total;
}

// Asks at most one entry to close, which is enough because registration calls it after each single
// addition: with a bound of 8, the ninth live match makes the oldest close and 8 stay live.
template<class Matches>
void Hub::close_oldest_past(std::vector<ConnEntry>& entries, std::size_t bound, Matches matches)
{
    std::size_t live = 0;
    for (auto const& entry : entries)
        live += !entry.closing && matches(entry);
    if (live <= bound)
        return;
    // Entries are in registration order: the first live match is the oldest.
    for (auto& entry : entries) {
        if (entry.closing || !matches(entry))
            continue;
        // Marked at once so later counts skip it; otherwise the next registration could pick the
        // same entry again while it is still leaving.
        entry.closing = true;
        entry.queue->close_normally(std::string(reply_text::SocketReplaced));
        return;
    }
}

std::uint64_t Hub::register_connection(std::string const& user_id, std::string const& display_name,
    std::string const& session_key, std::shared_ptr<ConnectionQueue> queue, std::optional<std::uint64_t> generation)
{
    // The id is taken before the lock so ids follow the order of arrival, not of locking.
    auto conn_id = m_next_conn_id.fetch_add(1);
    std::lock_guard guard(m_lock);
    // Creates the list for a user's first connection. Filling it under the same lock means no
    // listed user has an empty list, which online_users needs for its front().
    auto& entries = m_connections[user_id];
    entries.push_back(ConnEntry { display_name, session_key, std::move(queue), conn_id });
    // end_all raises the generation under this same lock, so it either finds the new entry in the
    // map or is noticed here. The entry is listed even when refused, so that remove_connection
    // finds it later.
    if (generation && *generation != m_generation.load()) {
        entries.back().closing = true;
        entries.back().queue->close_normally(std::string(reply_text::SocketRestored));
        return conn_id;
    }
    // The session bound goes first, since closing there may already satisfy the user bound. With
    // 16 live, 8 of them in this session, one more closes the session's oldest; the user is back
    // at 16 and loses no second connection.
    close_oldest_past(entries, m_limits.per_session, [&](ConnEntry const& entry) { return entry.session_key == session_key; });
    close_oldest_past(entries, m_limits.per_user, [](ConnEntry const&) { return true; });
    return conn_id;
}

void Hub::end_all(std::string const& reason)
{
    std::lock_guard guard(m_lock);
    m_generation.fetch_add(1);
    for (auto& [user_id, entries] : m_connections) {
        for (auto& entry : entries) {
            entry.closing = true;
            entry.queue->close_normally(reason);
        }
    }
}

bool Hub::chat_purge_due()
{
    auto const now = std::chrono::steady_clock::now();
    std::lock_guard guard(m_purge_lock);
    if (m_last_chat_purge && now - *m_last_chat_purge < chat_purge_interval)
        return false;
    // Moved only when a purge is granted, so refused calls do not delay the next one: after a
    // purge at 0 s, a call at 59 s gets false and one at 60 s gets true.
    m_last_chat_purge = now;
    return true;
}

void Hub::all_sessions_ended()
{
    end_all(std::string(reply_text::SocketRestored));
}

std::vector<PresenceUser> Hub::online_users() const
{
    std::lock_guard guard(m_lock);
    std::vector<PresenceUser> users;
    users.reserve(m_connections.size());
    for (auto const& [user_id, entries] : m_connections)
        users.push_back(PresenceUser { user_id, entries.front().display_name });
    return users;
}

void Hub::send_to_user(std::string_view user_id, std::string text)
{
    send_to_user(user_id, std::make_shared<std::string const>(std::move(text)));
}

void Hub::send_to_user(std::string_view user_id, SharedText const& text)
{
    std::lock_guard guard(m_lock);
    auto found = m_connections.find(user_id);
    if (found == m_connections.end())
        return;
    // A closed queue drops its copy; the others still get theirs.
    for (auto const& entry : found->second)
        (void)entry.queue->push(text);
}

void Hub::broadcast_except(std::string_view excluded_user_id, std::string text)
{
    broadcast_except(excluded_user_id, std::make_shared<std::string const>(std::move(text)));
}

void Hub::broadcast_except(std::string_view excluded_user_id, SharedText const& text)
{
    push_to_all_but(excluded_user_id, text);
}

void Hub::broadcast_all(std::string text)
{
    broadcast_all(std::make_shared<std::string const>(std::move(text)));
}

void Hub::broadcast_all(SharedText const& text)
{
    push_to_all_but(std::nullopt, text);
}

void Hub::push_to_all_but(std::optional<std::string_view> excluded_user_id, SharedText const& text)
{
    std::lock_guard guard(m_lock);
    for (auto const& [user_id, entries] : m_connections) {
        // An empty optional equals no user id, so broadcast_all skips nobody.
        if (user_id == excluded_user_id)
            continue;
        for (auto const& entry : entries)
            (void)entry.queue->push(text);
    }
}

Departure Hub::remove_connection(std::string_view user_id, std::uint64_t conn_id)
{
    std::lock_guard guard(m_lock);
    auto found = m_connections.find(user_id);
    if (found == m_connections.end())
        return Departure::OtherConnectionsRemain;
    auto& entries = found->second;
    std::erase_if(entries, [conn_id](ConnEntry const& entry) { return entry.conn_id == conn_id; });
    if (!entries.empty())
        return Departure::OtherConnectionsRemain;
    // Dropping the emptied list makes LastConnection a one-time answer: a repeated call finds no
    // user, so the departure is not reported twice.
    m_connections.erase(found);
    return Departure::LastConnection;
}

void Hub::close_sessions(std::vector<std::string> const& session_keys)
{
    if (session_keys.empty())
        return;
    std::unordered_set<std::string_view> keys(session_keys.begin(), session_keys.end());
    std::lock_guard guard(m_lock);
    // The entries stay until their sessions remove them, so the last one to
    // go still announces presence.left.
    for (auto const& [user_id, entries] : m_connections) {
        for (auto const& entry : entries) {
            if (keys.contains(entry.session_key))
                entry.queue->close_normally();
        }
    }
}

std::size_t Hub::connection_count() const
{
    std::lock_guard guard(m_lock);
    std::size_t count = 0;
    for (auto const& [user_id, entries] : m_connections)
        count += entries.size();
    return count;
}

void Hub::note_updated(std::vector<std::string> const& audience, NoteUpdate const& update)
{
    auto text = std::make_shared<std::string const>(
        note_updated_message(update.by_display_name, update.by_user_id, update.note_id, update.title, update.updated_at));
    // Each call takes the lock anew. An id listed twice would get the text twice.
    for (auto const& user_id : audience)
        send_to_user(user_id, text);
}

void Hub::notebook_created(std::vector<std::string> const& audience, NotebookCreated const& created)
{
    auto text = std::make_shared<std::string const>(
        notebook_created_message(created.by_display_name, created.by_user_id, created.notebook_id));
    for (auto const& user_id : audience)
        send_to_user(user_id, text);
}

void Hub::shared(std::string const& granter_id, std::string const& grantee_id, std::string const& message_text)
{
    auto text = std::make_shared<std::string const>(message_text);
    send_to_user(grantee_id, text);
    // The granter's connections show the notice in the thread too; a self-grant is sent once.
    if (grantee_id != granter_id)
        send_to_user(granter_id, text);
}

} // namespace velmora
