#pragma once
// Reads kept per session, so that a note read or a search made again by the
// same session, with nothing written in between, is answered on the network
// thread without a database reader: a reader's round trip (the session and
// access rows, the wake-ups of two threads) is most of such a read's cost,
// staff reopen the notes they work on between changes, and a search is made
// again as its words are typed and taken back.
//
// A kept read is only an earlier answer that provably still holds:
//  - nothing has been committed since it was read (Database::data_stamp),
//    so the session, the user, every access rule and every row read are as
//    the read step saw them (this server is the database's one writer);
//  - no session was held or ended in memory since (held_sessions());
//  - the session has not expired since;
//  - every body file the answer was made from still looks as it did when
//    it was checked whole, and the body store still vouches for it; a note
//    read's body text is the very one the store keeps
//    (blob::kept_note_body_json).
// Anything else goes to a reader as before, and that read is kept instead,
// once it has been asked for twice: most reads are made once between two
// changes, and keeping each of them would cost every read its copies and
// the letting go of thousands at a time, for answers no one asks for again.
// A kept answer costs the network thread a look at each of its body files
// (one for a note, one per hit of a search's page) and the copy of the
// reply; it skips the read turns and the search slots, since it takes no
// reader.

#include "blob/note_body.hpp"
#include "core/time_format.hpp"
#include "db/database.hpp"

#include <array>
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
#include <vector>

namespace velmora {

class KeptReads {
public:
    // What a read answered; each kind has its own keys.
    enum class Kind {
        Note,   // GET /api/notes/:id, by the note's path text
        Search, // GET /api/search, by the query as the search read it
    };
    static constexpr std::size_t kinds = 2;

    // What must not have moved since a read for its answer to stand.
    struct Stamp {
        Database::DataStamp data;
        std::uint64_t held_sessions = 0;
        bool operator==(Stamp const&) const = default;
    };
    // Taken before a read step begins. Nothing where the database does not
    // count its commits: then nothing is kept.
    static std::optional<Stamp> stamp_of(Database const& database);

    // A body file an answer was made from, as its row described it.
    struct Body {
        std::string path;
        blob::BodyCheck check;
    };

    // One read as its step saw it.
    struct Read {
        Stamp stamp;
        TimeInstant session_expires_at;
        // The reply's text; a note read's without its body's value, whose
        // JSON text goes at `body_at`.
        std::string reply;
        std::optional<std::size_t> body_at;
        // Every body file the reply was made from (a note read's own first),
        // each checked whole.
        std::vector<Body> bodies;
        // A note read's body as JSON text. Not held here: the body store
        // decides how long a text is kept, and once it lets this one go the
        // read no longer stands.
        std::weak_ptr<std::string const> body_json;

        std::string reply_with(std::string_view body) const;
    };

    // The reply text of the read kept for `token` under `kind` and `key`,
    // when it still stands at `stamp` and now (see above); this looks at its
    // body files. Nothing otherwise.
    std::optional<std::string> reply_text(std::string_view token, Kind kind, std::string_view key, Stamp const& stamp,
        std::filesystem::path const& data_dir) const;

    // Whether the read asked for now by `token` under `kind` and `key`, at
    // `stamp`, was asked for before at the same stamp, and so is worth
    // keeping; a first ask is only remembered (a small fixed table of
    // marks: one lost to another read's costs a later ask, one shared by
    // two reads keeps the other a little early). A read whose stamp has
    // moved already is not worth keeping, and touches no mark: it would
    // let go the marks made since.
    bool asked_before(Database const& database, std::string_view token, Kind kind, std::string_view key, Stamp const& stamp);

    // Keeps `read` for `token` under `kind` and `key`, unless something was
    // committed since its stamp: it would stand for no one, and would let go
    // the reads kept since. Reads kept under another stamp can no longer
    // stand: they are let go first.
    void keep(Database const& database, std::string_view token, Kind kind, std::string_view key, Read read);
    // How many reads were answered from here (for tests and benchmarks).
    std::uint64_t answered() const { return m_answered.load(); }

    // Bounds: the notes and searches a clinic's staff have open between two
    // changes fit many times over; past either, all are let go and kept
    // afresh. A note's body text is the body store's and is not counted.
    static constexpr std::size_t max_reads = 16384;
    static constexpr std::size_t max_bytes = 16 * 1024 * 1024;
    // A larger read (a long page of search hits) is not kept: it would let
    // go everyone's reads for one answer.
    static constexpr std::size_t max_read_bytes = 256 * 1024;
    // Reads remembered as asked for once (16 bytes each): twice the reads
    // kept, so that reads made once between two changes seldom push out a
    // mark before its second ask.
    static constexpr int mark_bits = 15;
    static constexpr std::size_t marks = std::size_t { 1 } << mark_bits;
    static_assert(marks == 2 * max_reads);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    using ReadsByKey = std::unordered_map<std::string, std::shared_ptr<Read const>, TextHash, std::equal_to<>>;
    using SessionReads = std::array<ReadsByKey, kinds>; // by Kind

    std::shared_ptr<Read const> find(std::string_view token, Kind kind, std::string_view key) const;

    mutable std::mutex m_mutex;
    std::optional<Stamp> m_stamp; // every kept read's
    std::unordered_map<std::string, SessionReads, TextHash, std::equal_to<>> m_reads; // by token, then kind and key
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
    mutable std::atomic<std::uint64_t> m_answered { 0 };

    // A first ask, by the hash of its token, kind and key, under the marks'
    // generation: a new stamp begins a new generation, and every mark of an
    // older one counts as never made.
    struct Mark {
        std::uint64_t read = 0;
        std::uint64_t generation = 0;
    };
    std::vector<Mark> m_marks = std::vector<Mark>(marks);
    std::optional<Stamp> m_marks_stamp;
    std::uint64_t m_generation = 0;
};

} // namespace velmora
