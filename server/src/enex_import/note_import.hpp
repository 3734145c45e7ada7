#pragma once
// Stores one fully read ENEX note into a docket: its attachments as blobs
// (once per content), its ENML as a Markdown body file, and its rows in one
// transaction. An attachment that cannot be stored is skipped with a
// warning; a note that cannot be stored leaves nothing behind.

#include "app_state.hpp"
#include "core/result.hpp"
#include "enex_import/attachment_spool.hpp"
#include "store/enex_import.hpp"
#include "velmora/common/ascii.hpp"
#include "velmora/enex/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex_import {

// Log target of the import and its notes.
constexpr std::string_view log_target = "velmora_server::enex_import";

// Attachments are decoded, hashed and written this much at a time.
constexpr std::size_t attachment_chunk_bytes = 64 * 1024;

// The note's attachments arrive already spooled to temporary files in the
// media folder (AttachmentSpool), one entry per resource read. Synchronous,
// on the import task's blocking thread, before the note's group is stored:
// everything that can fail for the note's own reasons (decoding, conversion,
// writing its blobs and body file) happens here. Its files are not flushed
// one by one (an fsync per note costs more than the rest of its import):
// store_enex_group flushes them once per group. A title, tag or file name
// past its bound (core/text_bounds.hpp) is cut, and each cut named in `cuts`.
Result<store::ImportedNote> prepare_enex_note(AppState const& state, enex::EnexNote const& note, std::vector<SpooledResource> spooled,
    std::int64_t notebook_id, std::string_view actor_user_id, bool is_template, std::vector<std::string>& cuts);

// One flush of the file system for the body files and blobs of every note
// prepared so far: outside every lock, and before any row names them.
Result<void> flush_enex_group_files(AppState const& state);

// Stores the group's notes in one transaction (store::insert_imported_group)
// under the database lock, once `flushed` says their files reached the disk;
// a failed flush is every note's error and writes nothing. Per note, in
// order: its attachment rows or its error.
std::vector<Result<std::size_t>> store_enex_group(AppState const& state, std::vector<store::ImportedNote>& notes, Result<void> const& flushed);

} // namespace velmora::enex_import
