/*
 * Builds one ApiError for each way a backup or restore can fail, grouped by the stage at which it
 * happens. The caller chooses the cause, and the function settles both kind and wording.
 * BadRequest covers faulty input, Forbidden the password, Conflict a server that already has data,
 * and Internal a failure in the server's own work. Arguments are formatted into the text at once,
 * so a view passed in need not outlive the call.
 */
#pragma once
// Every error text of backup creation and restore, in one place. Each is an
// ApiError of the kind that decides its status; "{}" parts carry the
// underlying reader's, decoder's or library's own message.

#include "core/api_error.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <string_view>

namespace velmora::backup_text {

// ---- reading a file ----
inline ApiError wrong_magic() { return ApiError::BadRequest("not a Velmora backup file (wrong magic)"); }
inline ApiError truncated() { return ApiError::BadRequest("backup file is truncated"); }
// Fits the string errors of read_backup_header: a header without its version reads "malformed
// header: missing field `version`".
inline ApiError malformed_header(std::string_view why) { return ApiError::BadRequest(fmt::format("malformed header: {}", why)); }
// Concerns the container format and its u32 header field; unknown_schema below is about the
// database inside the archive.
inline ApiError unsupported_version(std::uint32_t version) { return ApiError::BadRequest(fmt::format("unsupported backup format version: {}", version)); }
inline ApiError unsupported_kdf(std::string_view kdf) { return ApiError::BadRequest(fmt::format("unsupported kdf: {}", kdf)); }
inline ApiError bad_salt(std::string_view why) { return ApiError::BadRequest(fmt::format("bad salt b64: {}", why)); }
inline ApiError bad_nonce(std::string_view why) { return ApiError::BadRequest(fmt::format("bad nonce b64: {}", why)); }
// The 12 is spelled out in the text, so it has to change together with backup_nonce_bytes.
inline ApiError nonce_length() { return ApiError::BadRequest("nonce must be 12 bytes"); }
// One text for a wrong key and for altered data, because a failed GCM tag check does not show
// which of them it was.
inline ApiError wrong_password() { return ApiError::Forbidden("wrong backup password"); }

// ---- sealing ----
inline ApiError argon2_derive(std::string_view why) { return ApiError::Internal(fmt::format("argon2 derive: {}", why)); }
// Internal, since setting up the cipher does not depend on whether the password is right.
inline ApiError aes_key(std::string_view why) { return ApiError::Internal(fmt::format("aes key: {}", why)); }
inline ApiError aes_encrypt(std::string_view why) { return ApiError::Internal(fmt::format("aes encrypt: {}", why)); }

// ---- creating a backup ----
inline ApiError password_too_short() { return ApiError::BadRequest("backup password must be at least 8 characters"); }
// The four texts for writing an archive are Internal, because the server builds it from its own
// data; the zip and zip_index texts for reading one are BadRequest.
inline ApiError zip_manifest(std::string_view why) { return ApiError::Internal(fmt::format("zip manifest: {}", why)); }
inline ApiError zip_db(std::string_view why) { return ApiError::Internal(fmt::format("zip db: {}", why)); }
inline ApiError zip_entry(std::string_view why) { return ApiError::Internal(fmt::format("zip entry: {}", why)); }
inline ApiError zip_finish(std::string_view why) { return ApiError::Internal(fmt::format("zip finish: {}", why)); }
// Fits the task_died argument of run_backup_task, which passes in the text of the caught
// exception; restore_task has the same shape.
inline ApiError backup_task(std::string_view why) { return ApiError::Internal(fmt::format("backup task: {}", why)); }

// ---- the restore upload ----
inline ApiError multipart(std::string_view why) { return ApiError::BadRequest(fmt::format("multipart: {}", why)); }
inline ApiError read_file(std::string_view why) { return ApiError::BadRequest(fmt::format("read file: {}", why)); }
inline ApiError read_password(std::string_view why) { return ApiError::BadRequest(fmt::format("read pw: {}", why)); }
// Names the form field literally, as missing_password does, so renaming a field means changing its
// text too.
inline ApiError missing_file() { return ApiError::BadRequest("missing 'file' multipart field"); }
inline ApiError missing_password() { return ApiError::BadRequest("missing 'password' field"); }
inline ApiError restore_task(std::string_view why) { return ApiError::Internal(fmt::format("restore task: {}", why)); }

// ---- restoring ----
inline ApiError not_empty() { return ApiError::Conflict("refusing to restore over a non-empty server (delete /data-dir first)"); }
// Reading a supplied archive, so the fault lies with the input and not with the server.
inline ApiError zip(std::string_view why) { return ApiError::BadRequest(fmt::format("zip: {}", why)); }
inline ApiError zip_index(std::string_view why) { return ApiError::BadRequest(fmt::format("zip index: {}", why)); }
// Can carry the string error of read_backup_manifest, for example "manifest.json malformed:
// missing field `format_version`".
inline ApiError manifest_malformed(std::string_view why) { return ApiError::BadRequest(fmt::format("manifest.json malformed: {}", why)); }
inline ApiError missing_manifest() { return ApiError::BadRequest("backup is missing manifest.json"); }
inline ApiError missing_database() { return ApiError::BadRequest("backup is missing server.db"); }
// Quotes the entry name so the offending entry can be found in the archive.
inline ApiError unsafe_path(std::string_view name) { return ApiError::BadRequest(fmt::format("backup entry contains unsafe path: {}", name)); }
// The restored database is checked before it replaces the live one.
inline ApiError damaged_database(std::string_view why) { return ApiError::BadRequest(fmt::format("backup database failed its integrity check: {}", why)); }
inline ApiError unknown_schema(std::int64_t version) { return ApiError::BadRequest(fmt::format("backup database has unsupported schema version {}", version)); }
// Takes no argument, so the message does not say which path was refused; bad_attachment_hash
// likewise leaves out the hash.
inline ApiError unsafe_body_path() { return ApiError::BadRequest("backup database names a note body file outside the notes folder"); }
inline ApiError bad_attachment_hash() { return ApiError::BadRequest("backup database has an attachment hash that is not lower-case hex"); }

} // namespace velmora::backup_text
