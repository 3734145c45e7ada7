#pragma once
// Stores one fully read ENEX note into a docket: its attachments as blobs
// (once per content), its ENML as a Markdown body file, and its rows in one
// transaction. An attachment that cannot be stored is skipped with a
// warning; a note that cannot be stored leaves nothing behind.

#include "app_state.hpp"
#include "core/result.hpp"
#include "enex_import/attachment_spool.hpp"
#include "velmora/enex/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::enex_import {

// Log target of the import and its notes.
constexpr std::string_view log_target = "velmora_server::enex_import";

// Attachments are decoded, hashed and written this much at a time.
constexpr std::size_t attachment_chunk_bytes = 64 * 1024;

struct ImportedNote {
    std::string note_id;
    std::uint64_t attachments = 0; // rows written, repeats of one content included
};

// The note's attachments arrive already spooled to temporary files in the
// media folder (AttachmentSpool), one entry per resource read; the files of
// those that are stored are put in place with the note's rows, the others
// are removed. Synchronous: runs on the import task's blocking thread and
// takes the database lock for the note's one step. Its files are not flushed one by
// one (an fsync per note costs more than the rest of its import): the
// import task flushes the file system once when it ends.
Result<ImportedNote> import_enex_note(AppState const& state, enex::EnexNote const& note, std::vector<SpooledResource> spooled,
    std::int64_t notebook_id, std::string_view actor_user_id, bool is_template);

// Two lower-case hex digits per byte, in order.
std::string hex_lower(std::string_view bytes);

} // namespace velmora::enex_import
