#include "kept_reads.hpp"

#include "auth/held_sessions.hpp"

#include <cassert>
#include <chrono>

namespace velmora {

std::string KeptReads::Read::reply_with(std::string_view body) const
{
    assert(body_at && *body_at <= reply.size());
    std::string_view const whole = reply;
    auto const at = *body_at;
    std::string text;
    text.reserve(whole.size() + body.size());
    text.append(whole.substr(0, at)).append(body).append(whole.substr(at));
    return text;
}

std::optional<KeptReads::Stamp> KeptReads::stamp_of(Database const& database)
{
    auto const held = held_sessions().changes();
    auto const data = database.data_stamp();
    if (!data)
        return std::nullopt;
    return Stamp { *data, held };
}

std::shared_ptr<KeptReads::Read const> KeptReads::find(std::string_view token, Kind kind, std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto of_token = m_reads.find(token);
    if (of_token == m_reads.end())
        return nullptr;
    auto const& reads = of_token->second[static_cast<std::size_t>(kind)];
    auto read = reads.find(key);
    return read == reads.end() ? nullptr : read->second;
}

std::optional<std::string> KeptReads::reply_text(std::string_view token, Kind kind, std::string_view key, Stamp const& stamp,
    std::filesystem::path const& data_dir) const
{
    auto read = find(token, kind, key);
    // The session check's own rule: live up to and including its expiry.
    if (!read || read->stamp != stamp || read->session_expires_at < TimeInstant::from(std::chrono::system_clock::now()))
        return std::nullopt;
    std::size_t checked = 0;
    std::shared_ptr<std::string const> body;
    if (read->body_at) {
        body = read->body_json.lock();
        // The body store still vouches for the file as it looks now, and for
        // this very text: not another check's, however equal.
        if (!body || read->bodies.empty() || blob::kept_note_body_json(data_dir, read->bodies[0].path, read->bodies[0].check) != body)
            return std::nullopt;
        checked = 1;
    }
    for (auto i = checked; i < read->bodies.size(); ++i) {
        if (!blob::note_body_known_whole(data_dir, read->bodies[i].path, read->bodies[i].check))
            return std::nullopt;
    }
    m_answered.fetch_add(1, std::memory_order_relaxed);
    return body ? read->reply_with(*body) : read->reply;
}

bool KeptReads::asked_before(Database const& database, std::string_view token, Kind kind, std::string_view key, Stamp const& stamp)
{
    if (stamp_of(database) != stamp)
        return false;
    constexpr std::uint64_t spread = 0x9E3779B97F4A7C15ull; // 2^64 / golden ratio
    std::hash<std::string_view> const hash;
    auto const read = hash(token) ^ ((hash(key) + static_cast<std::uint64_t>(kind)) * spread);
    std::lock_guard lock(m_mutex);
    if (m_marks_stamp != stamp) {
        m_marks_stamp = stamp;
        ++m_generation;
    }
    // The product's top bits depend on all of the hash's.
    auto& mark = m_marks[(read * spread) >> (64 - mark_bits)];
    if (mark.read == read && mark.generation == m_generation)
        return true;
    mark = { read, m_generation };
    return false;
}

void KeptReads::keep(Database const& database, std::string_view token, Kind kind, std::string_view key, Read read)
{
    if (stamp_of(database) != read.stamp)
        return;
    // What the read takes as held here: its texts' allocations, and about
    // as much again as the read itself for the map's node, the keys' copies
    // and the shared read's control block.
    auto bytes = token.size() + key.size() + read.reply.capacity() + read.bodies.capacity() * sizeof(Body) + 2 * sizeof(Read);
    for (auto const& body : read.bodies)
        bytes += body.path.capacity() + (body.check.sha256 ? body.check.sha256->capacity() : 0);
    if (bytes > max_read_bytes)
        return;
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
        of_token = m_reads.emplace(std::string(token), SessionReads {}).first;
    auto& reads = of_token->second[static_cast<std::size_t>(kind)];
    // A read kept again at the same stamp read the same rows: same size.
    if (auto found = reads.find(key); found != reads.end()) {
        found->second = std::move(kept);
        return;
    }
    reads.emplace(std::string(key), std::move(kept));
    ++m_count;
    m_bytes += bytes;
}

} // namespace velmora
