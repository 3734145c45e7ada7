#pragma once
// Note reads kept per session, so that a note read again by the same
// session, with nothing written in between, is answered on the network
// thread without a database reader: a reader's round trip (the session and
// access rows, the wake-ups of two threads) is most of such a read's cost,
// and staff reopen the notes they work on between changes.
//
// A kept read is only an earlier answer that provably still holds:
//  - nothing has been committed since it was read (Database::data_stamp),
//    so the session, the user, every access rule and the note's row are as
//    the read step saw them (this server is the database's one writer);
//  - no session was held or ended in memory since (held_sessions());
//  - the session has not expired since;
//  - the body file still looks as it did when it was checked whole, and the
//    body store still vouches for that very text (blob::kept_note_body_json).
// Anything else goes to a reader as before, and that read is kept instead.
// A kept answer costs the network thread a look at the body's file and the
// copy of the reply; it skips the read turns, since it takes no reader.

#include "blob/note_body.hpp"
#include "core/time_format.hpp"
#include "db/database.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora {

class KeptNoteReads {
public:
    // What must not have moved since a read for its answer to stand.
    struct Stamp {
        Database::DataStamp data;
        std::uint64_t held_sessions = 0;
        bool operator==(Stamp const&) const = default;
    };
    // Taken before a read step begins. Nothing where the database does not
    // count its commits: then nothing is kept.
    static std::optional<Stamp> stamp_of(Database const& database);

    // One read as its step saw it. Its reply is `record`, the note's JSON
    // text without the body's value, with the body's JSON text at `body_at`.
    struct Read {
        Stamp stamp;
        TimeInstant session_expires_at;
        std::string body_path;
        blob::BodyCheck check;
        std::string record;
        std::size_t body_at = 0;
        // Not held here: the body store decides how long a text is kept, and
        // once it lets this one go the read no longer stands.
        std::weak_ptr<std::string const> body_json;

        std::string reply_with(std::string_view body) const;
    };

    // The reply text of the read kept for `token` and the note path text
    // `note`, when it still stands at `stamp` and `now` (see above); this
    // looks at the body's file. Nothing otherwise.
    std::optional<std::string> reply_text(std::string_view token, std::string_view note, Stamp const& stamp,
        std::filesystem::path const& data_dir, TimeInstant now) const;

    // Keeps `read` for `token` and `note`. Call it only while `read.stamp`
    // is still the database's: then the reads kept under another stamp can
    // no longer stand, and they are let go first.
    void keep(std::string_view token, std::string_view note, Read read);

    std::size_t size() const;
    // How many reads were answered from here (for tests and benchmarks).
    std::uint64_t answered() const { return m_answered.load(); }

    // Bounds: the notes a clinic's staff have open between two changes fit
    // many times over; past either, all are let go and kept afresh. The body
    // texts are the body store's and are not counted here.
    static constexpr std::size_t max_reads = 16384;
    static constexpr std::size_t max_bytes = 16 * 1024 * 1024;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    using NoteReads = std::unordered_map<std::string, std::shared_ptr<Read const>, TextHash, std::equal_to<>>;

    std::shared_ptr<Read const> find(std::string_view token, std::string_view note) const;

    mutable std::mutex m_mutex;
    std::optional<Stamp> m_stamp; // every kept read's
    std::unordered_map<std::string, NoteReads, TextHash, std::equal_to<>> m_reads; // by token, then note
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
    mutable std::atomic<std::uint64_t> m_answered { 0 };
};

} // namespace velmora
