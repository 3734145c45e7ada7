#pragma once
// The note-body store: every body a note ever had is a file of its own in
// <data_dir>/notes, named by the note id and a unique suffix, and is never
// written again once a row names it. A change writes the new version under a
// new name and flushes it with its folder before the transaction that points
// the row at it commits; the version it replaced is removed after the commit.
// A crash at any moment so leaves the row, its full-text row and the file it
// names in agreement: the old row with the old file, or the new with the new.
// Versions no row names (a crash between the write and the commit, or after
// the commit before the removal) are swept at start-up.
//
// Removals of replaced versions wait while a StoreReaders lives
// (held_removals.hpp).

#include "blob/fd_write.hpp"
#include "blob/held_removals.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::blob {

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// What a notes row recorded about its body version; rows written before the
// server recorded it have neither.
struct BodyCheck {
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256;
};

// The body a row names, read whole and checked against what the row
// recorded: a missing, unreadable, cut-short, overwritten or non-UTF-8 file
// is the BodyDamaged error (logged with the note's id), never a body.
Result<std::string> read_checked_note_body(std::filesystem::path const& data_dir, std::string_view note_id,
    std::string_view body_path, BodyCheck const& check);

// The same body as a quoted JSON string, written as json_text::append_string
// writes it, for a reply that takes it as it is (a note read). A small
// body's JSON text is kept beside its checked text, so a note read again
// while its file looks the same is not escaped again.
Result<std::shared_ptr<std::string const>> read_checked_note_body_json(std::filesystem::path const& data_dir,
    std::string_view note_id, std::string_view body_path, BodyCheck const& check);

// The JSON text read_checked_note_body_json kept for this body, while its
// file still looks as it did when it was checked whole and that verdict
// stands; null otherwise. The file is only looked at (its status), never
// opened or read, so a network thread may ask; anything more is a reader's.
std::shared_ptr<std::string const> kept_note_body_json(std::filesystem::path const& data_dir, std::string_view body_path,
    BodyCheck const& check);
// Whether the body is known whole in the same way: checked whole, its file
// unchanged since, the verdict standing.
bool note_body_known_whole(std::filesystem::path const& data_dir, std::string_view body_path, BodyCheck const& check);

// The same check without keeping the text (backups): true when the
// file is whole.
bool note_body_is_whole(std::filesystem::path const& data_dir, std::string_view body_path, BodyCheck const& check);

// Another notes folder stands at <data_dir>/notes now (a restore swapped
// the data folder's files, or put the old ones back): every verdict, kept
// text and the held folder of the old one are let go, and a check that
// began before this remembers nothing. Call it after the folders moved and
// before reads go on.
void notes_folder_replaced();

class NoteBodyFile {
public:
    // Writes `body` to a fresh version file of the note (created, never
    // replacing one) and, with Flush::Now, fsyncs it and the notes folder, so
    // a row committed after this names a file that is on disk. Flush::Later
    // leaves both to the caller (one flush of the file system for many
    // notes), who must flush before the commit.
    static Result<NoteBodyFile> write(std::filesystem::path const& data_dir, std::string_view note_id, std::string_view body,
        Flush flush = Flush::Now);

    NoteBodyFile(NoteBodyFile&& other) noexcept;
    NoteBodyFile& operator=(NoteBodyFile&&) = delete;
    NoteBodyFile(NoteBodyFile const&) = delete;
    ~NoteBodyFile(); // removes the file unless kept

    // The bare file name a row stores as its `body_path`, and what the row
    // stores beside it to tell a damaged file from the one written here.
    std::string const& name() const { return m_name; }
    std::int64_t size() const { return m_size; }
    std::string const& sha256() const { return m_sha256; }
    std::filesystem::path const& path() const { return m_path; }
    // A committed row names the file now: it stays.
    void keep() { m_path.clear(); }

private:
    NoteBodyFile(std::filesystem::path path, std::string name, std::string_view body)
        : m_path(std::move(path))
        , m_name(std::move(name))
        , m_size(static_cast<std::int64_t>(body.size()))
        , m_sha256(sha256_hex(body))
    {
    }
    std::filesystem::path m_path; // empty once kept or moved from
    std::string m_name;
    std::int64_t m_size = 0;
    std::string m_sha256;
};

// NoteBodyFile::write with Flush::Now on the blocking pool: how a request
// writes a body before the write step that names it. `body` must stay alive
// until the await ends.
boost::asio::awaitable<Result<NoteBodyFile>> write_note_body(std::filesystem::path data_dir, std::string note_id, std::string_view body);

// Removes a body version no row names any more, once no StoreReaders
// lives. A stored path outside the notes folder is never touched; failures
// are ignored (start-up sweeps what is left).
void retire_note_body(std::filesystem::path const& data_dir, std::string_view body_path);

// Whether a file in <data_dir>/notes is one the store wrote and no one can
// use any more at start-up: an unfinished temporary file of an earlier
// version of the store (".<name>.tmp").
bool is_temporary_body_file(std::string_view file_name);

} // namespace velmora::blob
