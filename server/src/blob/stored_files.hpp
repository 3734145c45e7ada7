#pragma once
// The blob store and the note-body store: the one place that resolves the
// stored names of rows inside <data_dir>/media and <data_dir>/notes, opens
// them for streamed replies, and writes new files whole or not at all
// (temporary file, fsync, rename) while hashing them.

#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::blob {

// Where a stored `body_path` / `rel_path` points: an absolute value as it
// stands, any other under `folder`. Nothing when the result does not lie
// inside `folder` (a restored row could otherwise name any file on the host;
// the server itself only stores bare file names). The check is lexical.
std::optional<std::filesystem::path> resolve_stored_path(std::filesystem::path const& folder, std::string_view stored);

// The whole file, or the system's error (a folder gives EISDIR).
Result<std::string, std::error_code> read_whole_file(std::filesystem::path const& path);

// A file to stream as a reply body: where it is and its size now.
struct StoredFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// Checks that `path` opens as a regular file and reads its size; a folder
// gives EISDIR. The reply streams the file from disk with flat memory.
Result<StoredFile, std::error_code> open_for_reply(std::filesystem::path const& path);

// The next piece of a file being written; an empty piece ends it.
using PieceSource = std::function<Result<std::string, std::error_code>()>;

struct WrittenFile {
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
};

// Writes the pieces to a temporary file in `destination`'s folder, fsyncs
// it, renames it over `destination` and fsyncs the folder: a reader sees the
// old file or the whole new one, never a part. The hash is taken while
// writing. On failure the temporary file is removed.
Result<WrittenFile, std::error_code> write_file_atomically(std::filesystem::path const& destination, PieceSource next_piece);

// ---- note bodies ----

// The body text of a note's `body_path` under <data_dir>/notes: empty when
// the file is missing, unreadable, outside the folder or not UTF-8.
std::string read_note_body(std::filesystem::path const& data_dir, std::string_view body_path);

// Writes the body file of a note (a bare file name under <data_dir>/notes)
// and, on the same connection, its notes_fts row (title and body), so search
// sees what the file holds. Run inside the caller's write transaction; the
// file is written first, so a failed row leaves a file that no row names yet.
Result<void> store_note_body(DbConnection& db, std::filesystem::path const& data_dir, std::string_view note_id,
    std::string_view body_path, std::string_view title, std::string_view body);

} // namespace velmora::blob
