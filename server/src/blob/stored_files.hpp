#pragma once
// The blob store and the note-body store: the one place that resolves the
// stored names of rows inside <data_dir>/media and <data_dir>/notes, opens
// them for streamed replies (new files: blob_upload.hpp, note_body.hpp).

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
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

// ---- note bodies ----

// The body text of a note's `body_path` under <data_dir>/notes: empty when
// the file is missing, unreadable, outside the folder or not UTF-8.
std::string read_note_body(std::filesystem::path const& data_dir, std::string_view body_path);

} // namespace velmora::blob
