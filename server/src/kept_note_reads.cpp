#include "kept_note_reads.hpp"

#include "auth/held_sessions.hpp"

namespace velmora {

std::string KeptNoteReads::Read::reply_with(std::string_view body) const
{
    std::string_view const whole = record;
    std::string text;
    text.reserve(whole.size() + body.size());
    text.append(whole.substr(0, body_at)).append(body).append(whole.substr(body_at));
    return text;
}

std::optional<KeptNoteReads::Stamp> KeptNoteReads::stamp_of(Database const& database)
{
    auto const held = held_sessions().changes();
    auto const data = database.data_stamp();
    if (!data)
        return std::nullopt;
    return Stamp { *data, held };
}

std::shared_ptr<KeptNoteReads::Read const> KeptNoteReads::find(std::string_view token, std::string_view note) const
{
    std::lock_guard lock(m_mutex);
    auto of_token = m_reads.find(token);
    if (of_token == m_reads.end())
        return nullptr;
    auto read = of_token->second.find(note);
    return read == of_token->second.end() ? nullptr : read->second;
}

std::optional<std::string> KeptNoteReads::reply_text(std::string_view token, std::string_view note, Stamp const& stamp,
    std::filesystem::path const& data_dir, TimeInstant now) const
{
    auto read = find(token, note);
    // The session check's own rule: live up to and including its expiry.
    if (!read || read->stamp != stamp || read->session_expires_at < now)
        return std::nullopt;
    auto body = read->body_json.lock();
    if (!body)
        return std::nullopt;
    // The body store still vouches for the file as it looks now, and for
    // this very text: not another check's, however equal.
    if (blob::kept_note_body_json(data_dir, read->body_path, read->check) != body)
        return std::nullopt;
    m_answered.fetch_add(1, std::memory_order_relaxed);
    return read->reply_with(*body);
}

void KeptNoteReads::keep(std::string_view token, std::string_view note, Read read)
{
    // What the read takes as held here: its texts' allocations, the record,
    // and about as much again for the map's node, the keys' copies and the
    // shared record's control block.
    auto const bytes = token.size() + note.size() + read.body_path.capacity() + read.record.capacity()
        + (read.check.sha256 ? read.check.sha256->capacity() : 0) + 2 * sizeof(Read);
    auto kept = std::make_shared<Read const>(std::move(read));
    // Reads let go are destroyed after the lock, not while network threads
    // wait on it.
    decltype(m_reads) gone;
    std::lock_guard lock(m_mutex);
    if (m_stamp != kept->stamp || m_count >= max_reads || m_bytes + bytes > max_bytes) {
        gone.swap(m_reads);
        m_count = 0;
        m_bytes = 0;
        m_stamp = kept->stamp;
    }
    auto of_token = m_reads.find(token);
    if (of_token == m_reads.end())
        of_token = m_reads.emplace(std::string(token), NoteReads {}).first;
    auto& reads = of_token->second;
    // A read kept again at the same stamp read the same rows: same size.
    if (auto found = reads.find(note); found != reads.end()) {
        found->second = std::move(kept);
        return;
    }
    reads.emplace(std::string(note), std::move(kept));
    ++m_count;
    m_bytes += bytes;
}

std::size_t KeptNoteReads::size() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace velmora
