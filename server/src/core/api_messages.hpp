/*
 * Turns one table of messages into a factory function per row and into an array of the same rows
 * as data, and holds the few fixed texts that are not errors. A factory formats its arguments into
 * the row's text and wraps the result as the detail of an ApiError; the row's kind then settles
 * status, code and prefix through the table in core/api_error.hpp. UserNotFound(7) thus makes the
 * detail "user 7", which message() turns into "not found: user 7". Texts of json kinds are
 * therefore written to follow a prefix, while those of plain kinds are the whole reply body.
 */
#pragma once
// The messages that ApiError values carry, in one table beside the table of
// kinds (core/api_error.hpp): each row names the message, the kind that
// carries it and its text, with `{}` where a value goes. Call sites name a
// row (`api_message::UserNotFound(id)`) and never spell a text themselves.
// The HTTP layer's plain-text refusals are rows of the plain kinds; the chat
// channel's error frames carry the code and text of their rows.

#include "core/api_error.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace velmora {

// X(name, kind, text)
#define VELMORA_ENUMERATE_API_MESSAGES(X)                                                                   \
    X(ExpectedJson, PlainUnsupportedMediaType, "Expected request with `Content-Type: application/json`") \
    X(JsonSyntax, PlainBadRequest, "Failed to parse the request body as JSON: {}")                      \
    X(JsonData, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: {}")     \
    X(BodyBuffer, PlainBadRequest, "Failed to buffer the request body: {}")                             \
    X(BodyTooLarge, PlainPayloadTooLarge, "Failed to buffer the request body: length limit exceeded")   \
    X(QueryString, PlainBadRequest, "Failed to deserialize query string: {}")                           \
    X(QueryFieldMissing, PlainBadRequest, "Failed to deserialize query string: missing field `{}`")     \
    X(JsonFieldNull, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: {}: invalid type: null, expected {}") \
    X(JsonFieldNotList, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: {}: invalid type: {}, expected a sequence") \
    X(JsonFieldNotText, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: {}: invalid type: {}, expected a string") \
    X(IntakeFormTooDeep, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: data: nested deeper than {} levels") \
    X(IntakeFormTooManyKeys, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: data: more than {} keys") \
    X(JsonFieldMissing, PlainUnprocessable, "Failed to deserialize the JSON body into the target type: missing field `{}`") \
    X(PathNotText, PlainBadRequest, "Invalid URL: Cannot parse `{}` with value `{}` to a `String`")     \
    X(PathNotInteger, PlainBadRequest, "Invalid URL: Cannot parse `{}` with value `{}` to a `i64`")     \
    X(MultipartBoundary, PlainBadRequest, "Invalid `boundary` for `multipart/form-data` request")       \
    X(UpgradeMethod, PlainMethodNotAllowed, "Request method must be `GET`")                             \
    X(UpgradeConnection, PlainBadRequest, "Connection header did not include 'upgrade'")                \
    X(UpgradeWebSocket, PlainBadRequest, "`Upgrade` header did not include 'websocket'")                \
    X(UpgradeVersion, PlainBadRequest, "`Sec-WebSocket-Version` header did not include '13'")           \
    X(UpgradeKeyMissing, PlainBadRequest, "`Sec-WebSocket-Key` header missing")                         \
    X(UpgradeUnavailable, PlainUpgradeRequired, "WebSocket request couldn't be upgraded since no upgrade state was present") \
    X(UpgradeTokenRequired, PlainUnauthorized, "token required")                                        \
    X(UpgradeInvalidToken, PlainUnauthorized, "invalid token")                                          \
    X(UpgradeFailed, PlainInternal, "internal")                                                         \
    X(UpgradeBusy, PlainUnavailable, "too many live connections; try again later")                     \
    X(ChatMalformed, BadRequest, "malformed message: {}")                                               \
    X(ChatBodyEmpty, BadRequest, "body cannot be empty")                                                \
    X(ChatBodyTooLong, BadRequest, "message too long (max {} chars)")                                   \
    X(ChatSaveFailed, Internal, "could not save message")                                               \
    X(HandlerFailed, Internal, "request handler failed")                                                \
    X(WritesStopped, Unavailable, "changes are not taken after a failed flush to disk; the server must be restarted") \
    X(DiskFullReadOnly, Unavailable, "the server's disk is full; changes are not taken until space is freed and the server is restarted") \
    X(UnexpectedEndOfFile, Io, "unexpected end of file")                                                \
    X(SignInFieldsRequired, BadRequest, "email and password required")                                  \
    X(AccountDisabled, Forbidden, "account disabled")                                                   \
    X(SignInRoleInvalid, Internal, "invalid role: {}")                                                  \
    X(NewPasswordTooShort, BadRequest, "new password must be at least 8 characters")                    \
    X(NewPasswordUnchanged, BadRequest, "new password must differ from the old one")                    \
    X(AdminRoleRequired, Forbidden, "admin role required for backup operations")                        \
    X(BootstrapEmailInvalid, BadRequest, "a valid email address is required")                           \
    X(BootstrapClosed, Conflict, "server already has at least one user; bootstrap is closed")           \
    X(EmailRequired, BadRequest, "email is required")                                                   \
    X(DisplayNameRequired, BadRequest, "display_name is required")                                      \
    X(DisplayNameEmpty, BadRequest, "display_name cannot be empty")                                     \
    X(PasswordTooShort, BadRequest, "password must be at least 8 characters")                           \
    X(InvalidRoleListed, BadRequest, "invalid role '{}' (must be admin/doctor/nurse/intake)")           \
    X(InvalidRole, BadRequest, "invalid role '{}'")                                                     \
    X(EmailTaken, Conflict, "a user with email '{}' already exists")                                    \
    X(UserNotFound, NotFound, "user {}")                                                                \
    X(StoredRoleInvalid, Internal, "bad role: {}")                                                      \
    X(LastAdminDemoted, Conflict, "refusing to demote/deactivate the only active admin")                \
    X(LastAdminDeactivated, Conflict, "refusing to deactivate the only active admin")                   \
    X(OwnAccountDeactivated, Conflict, "you cannot deactivate your own account")                        \
    X(NoteNotFound, NotFound, "note {}")                                                                \
    X(NoteReadOnly, Forbidden, "read-only access to note {}")                                           \
    X(NoteChangedSince, Conflict, "note {} was changed after the version this change began from")      \
    X(NotebookNotFound, NotFound, "notebook {}")                                                        \
    X(NotebookNoWriteOrLimited, Forbidden, "no write/limited permission on notebook {}")                \
    X(NotebookNoWrite, Forbidden, "no write permission on notebook {}")                                 \
    X(TitleRequired, BadRequest, "title is required")                                                   \
    X(CreateKeyInvalid, BadRequest, "Idempotency-Key must be 1 to {} visible ASCII characters")         \
    X(TitleEmpty, BadRequest, "title cannot be empty")                                                  \
    X(NameRequired, BadRequest, "name is required")                                                     \
    X(NameEmpty, BadRequest, "name cannot be empty")                                                    \
    X(NotebookCreateRole, Forbidden, "only admins and doctors can create notebooks")                    \
    X(NotebookNameTaken, Conflict, "a notebook named '{}' already exists")                              \
    X(NotebookNameTakenByOther, Conflict, "another notebook is already named '{}'")                     \
    X(BodyPathOutside, Io, "note body path outside the notes folder: {}")                               \
    X(IntakeBrowseForbidden, Forbidden, "intake stations cannot browse the pending list")               \
    X(IntakeReadForbidden, Forbidden, "intake stations cannot read past intakes")                       \
    X(IntakeApplyForbidden, Forbidden, "only doctors and admins can apply intakes")                     \
    X(IntakeNotFound, NotFound, "intake {}")                                                            \
    X(IntakeNotPending, Conflict, "intake {} is already {}")                                            \
    X(IntakeNameUnderivable, BadRequest, "could not derive a notebook name; pass notebook_name explicitly") \
    X(IntakeFormUnreadable, Json, "stored form of intake {} is not valid JSON")                         \
    X(AttachmentNotFound, NotFound, "attachment {}")                                                    \
    X(AttachmentHashNotFound, NotFound, "attachment hash {}")                                           \
    X(AttachmentFileMissing, NotFound, "attachment {} body")                                            \
    X(AttachmentBlobMissing, NotFound, "attachment hash {} body")                                       \
    X(AttachmentDamaged, Internal, "attachment {} is damaged on the server; ask the administrator to restore it") \
    X(HeaderValueInvalid, Internal, "failed to parse header value")                                     \
    X(SearchQueryRequired, BadRequest, "q is required")                                                 \
    X(SearchUnavailable, Unavailable, "search took too long or too many searches are running; try more specific words") \
    X(SearchReplaced, Unavailable, "search replaced by a newer search of the same user")                \
    X(NoteBodyTooLarge, PayloadTooLarge, "a note body may hold at most {} MiB")                         \
    X(UploadDiskFull, InsufficientStorage, "the server's disk is full; the upload was not stored. Ask the administrator to free some space") \
    X(ChangeDiskFull, InsufficientStorage, "the server's disk is full; the change was not stored. Ask the administrator to free some space") \
    X(BackupDiskFull, InsufficientStorage, "the server's disk is full; the backup was not made. Ask the administrator to free some space") \
    X(SecondFilePart, BadRequest, "the form has more than one '{}' part; send one file per upload")      \
    X(ExpectedFilePart, BadRequest, "expected multipart field 'file' with binary content")              \
    X(MultipartMalformed, BadRequest, "multipart: {}")                                                  \
    X(MultipartReadField, BadRequest, "read field: {}")                                                 \
    X(NotebookDeleteForbidden, Forbidden, "only the notebook owner or an admin can delete a notebook")  \
    X(NotebookGrantLevel, BadRequest, "permission must be one of: read, write, admin, limited")         \
    X(NoteGrantLevel, BadRequest, "permission must be one of: read, write")                             \
    X(NotebookGrantsForbidden, Forbidden, "only the notebook owner or a clinic admin can manage access")\
    X(NoteGrantsForbidden, Forbidden, "only the note's author, the notebook owner, or an admin can manage sharing")\
    X(GranteeNotFound, NotFound, "user {} not found or inactive")                                       \
    X(GranteeOwnsNotebook, Conflict, "that user already owns this notebook")                            \
    X(GranteeWroteNote, Conflict, "that user is already the note's author")                             \
    X(NoNotebookGrant, NotFound, "no acl row for user {} on notebook {}")                               \
    X(NoNoteGrant, NotFound, "no acl row for user {} on note {}")\
    X(BackupWrongMagic, BadRequest, "not a Velmora backup file (wrong magic)")                          \
    X(BackupTruncated, BadRequest, "backup file is truncated")                                          \
    X(BackupMalformedHeader, BadRequest, "malformed header: {}")                                        \
    X(BackupUnsupportedVersion, BadRequest, "unsupported backup format version: {}")                    \
    X(BackupUnsupportedKdf, BadRequest, "unsupported kdf: {}")                                          \
    X(BackupBadSalt, BadRequest, "bad salt b64: {}")                                                    \
    X(BackupBadNonce, BadRequest, "bad nonce b64: {}")                                                  \
    X(BackupNonceLength, BadRequest, "nonce must be 12 bytes")                                          \
    X(BackupWrongPassword, Forbidden, "wrong backup password")                                          \
    X(BackupArgon2Derive, Internal, "argon2 derive: {}")                                                \
    X(BackupAesKey, Internal, "aes key: {}")                                                            \
    X(BackupAesEncrypt, Internal, "aes encrypt: {}")                                                    \
    X(BackupPasswordTooShort, BadRequest, "backup password must be at least 8 characters")              \
    X(BackupZipManifest, Internal, "zip manifest: {}")                                                  \
    X(BackupZipDb, Internal, "zip db: {}")                                                              \
    X(BackupZipEntry, Internal, "zip entry: {}")                                                        \
    X(BackupZipFinish, Internal, "zip finish: {}")                                                      \
    X(BackupTask, Internal, "backup task: {}")                                                          \
    X(BackupFileMissing, Internal, "backup: {} is named by the database but missing on the server")     \
    X(BackupBodiesDamaged, Internal, "backup: {} note bodies are damaged or missing on the server (notes {}); save them again or restore them first") \
    X(RestoreReadFile, BadRequest, "read file: {}")                                                     \
    X(RestoreReadPassword, BadRequest, "read pw: {}")                                                   \
    X(MissingFilePart, BadRequest, "missing 'file' multipart field")                                    \
    X(RestoreMissingPassword, BadRequest, "missing 'password' field")                                   \
    X(RestoreTask, Internal, "restore task: {}")                                                        \
    X(RestoreImportRunning, Conflict, "an import is running")                                           \
    X(RestoreNotEmpty, Conflict, "refusing to restore over a non-empty server (delete /data-dir first)") \
    X(RestoreZip, BadRequest, "zip: {}")                                                                \
    X(RestoreZipIndex, BadRequest, "zip index: {}")                                                     \
    X(RestoreManifestMalformed, BadRequest, "manifest.json malformed: {}")                              \
    X(RestoreMissingManifest, BadRequest, "backup is missing manifest.json")                            \
    X(RestoreMissingDatabase, BadRequest, "backup is missing server.db")                                \
    X(RestoreUnsafePath, BadRequest, "backup entry contains unsafe path: {}")                           \
    X(RestoreDamagedDatabase, BadRequest, "backup database failed its integrity check: {}")             \
    X(RestoreUnknownSchema, BadRequest, "backup database has unsupported schema version {}")            \
    X(RestoreUnsafeBodyPath, BadRequest, "backup database names a note body file outside the notes folder") \
    X(RestoreBadAttachmentHash, BadRequest, "backup database has an attachment hash that is not lower-case hex") \
    X(ImportOpenFile, BadRequest, "open uploaded ENEX at {} for pass {}: {}")                            \
    X(ImportNoNotes, BadRequest, "ENEX contained zero parseable notes")                                 \
    X(ImportNotebookMissing, Db, "no notebook with id {}")                                              \
    X(ImportNoPatientNotebook, BadRequest, "no docket found for canonical_key {} (pass-1/pass-2 drift?)")  \
    X(ImportNoCatchAll, BadRequest, "no catch-all docket was planned for this note (pass-1/pass-2 drift?)") \
    X(ImportAttachmentsSkipped, BadRequest, "{} attachments past the first {} of the note skipped")     \
    X(ImportTask, Internal, "import task: {}")                                                          \
    X(ImportAlreadyRunning, Conflict, "this file is already being imported into that docket; wait for it to finish") \
    X(ImportTempDir, Internal, "create imports tempdir {}: {}")                                         \
    X(ImportTempFile, Internal, "create import tempfile: {}")                                           \
    X(ImportReadChunk, BadRequest, "read chunk: {}")                                                    \
    X(ImportWriteChunk, Internal, "write chunk to {}: {}")                                              \
    X(ImportEmptyUpload, BadRequest, "uploaded ENEX is empty (0 bytes)")                                \
    X(ImportJobNotFound, NotFound, "no import job with id {}")                                         \
    X(TitleTooLong, BadRequest, "title is too long (max {} characters)")                               \
    X(NameTooLong, BadRequest, "name is too long (max {} characters)")                                 \
    X(TagTooLong, BadRequest, "tag is too long (max {} characters)")                                   \
    X(DisplayNameTooLong, BadRequest, "display_name is too long (max {} characters)")                  \
    X(FileNameTooLong, BadRequest, "file name is too long (max {} bytes)")                             \
    X(FileNameNotAllowed, BadRequest, "file name may not be . or .. or hold a slash, a backslash or a control character") \
    X(ImportTitleCut, BadRequest, "title cut to {} characters")                                        \
    X(ImportDocketNameCut, BadRequest, "docket name cut to {} characters")                             \
    X(ImportTagCut, BadRequest, "tag cut to {} characters")                                            \
    X(ImportFileNameCut, BadRequest, "attachment file name cut to {} bytes")                           \
    X(IntakeStationFull, TooManyRequests, "this station has {} intake forms waiting; a clinician must apply them before more are sent") \
    X(IntakeQueueFull, TooManyRequests, "{} intake forms are waiting; a clinician must apply them before more are sent") \
    X(SignInThrottled, TooManyRequests, "too many failed sign-ins; try again in {} seconds")           \
    X(ChatTooFast, TooManyRequests, "sending too fast; wait a moment")                                 \
    X(TemplateFlagForbidden, Forbidden, "only the notebook owner or an admin can mark or unmark templates") \
    X(MasterNoteNotTemplate, Conflict, "a notebook's master note cannot be a template")

namespace api_message {

// One factory per row; the arguments fill the text's `{}` in order, checked
// against the text when compiled.
#define VELMORA_API_MESSAGE_FACTORY(name, kind, text)                                    \
    template<class... Args>                                                              \
    ApiError name(Args const&... args)                                                   \
    {                                                                                    \
        return ApiError(ApiErrorKind::kind, fmt::format(FMT_STRING(text), args...));    \
    }
// Arguments go in by position, and the compiler checks number and type but not meaning.
// NoNotebookGrant takes the user and then the notebook, so two swapped integers compile and name
// the wrong things. Units are the caller's concern as well: NoteBodyTooLarge expects MiB,
// FileNameTooLong bytes, TitleTooLong characters and SignInThrottled seconds. As the factories are
// templates, a text is checked against arguments only where some code calls its factory. Two rows
// with the same name do not compile, and a literal brace in a text would have to be doubled.
VELMORA_ENUMERATE_API_MESSAGES(VELMORA_API_MESSAGE_FACTORY)
#undef VELMORA_API_MESSAGE_FACTORY

struct Row {
    // The row's identifier as text, spelled exactly like its factory, for example "UserNotFound".
    // Names are unique, since a repeated one would define the same factory twice. It views a
    // string literal, so copies of a Row stay valid for the whole run.
    std::string_view name;
    // Must be a kind whose row in the error table carries a detail. With one that does not, such
    // as Unauthenticated or NotDurable, message() would return the bare prefix and the text
    // written here would not reach the client. The kind also decides how the text has to read:
    // under Conflict, "an import is running" becomes "conflict: an import is running", whereas
    // under a plain kind it would be sent just as it stands.
    ApiErrorKind kind;
    // The pattern before formatting, with its `{}` still in place: "user {}", not "user 7". It
    // equals the detail() of a produced error only for rows without placeholders. The prefix is
    // not part of it, so it also differs from message() for the json kinds.
    std::string_view text;
};

// Every row, for the test that checks the table as a whole.
inline constexpr std::array rows {
#define VELMORA_API_MESSAGE_ROW(name, kind, text) Row { #name, ApiErrorKind::kind, text },
    VELMORA_ENUMERATE_API_MESSAGES(VELMORA_API_MESSAGE_ROW)
#undef VELMORA_API_MESSAGE_ROW
};

} // namespace api_message

// The texts that successful replies carry.
namespace reply_text {

// The reasons in the close frames the server starts itself.
inline constexpr std::string_view SocketReplaced = "too many connections; the oldest was closed";
// A close reason is not an ApiError: it has no kind, code or prefix, and nothing is formatted into
// it. The WebSocket protocol leaves at most 123 bytes for the reason in a close frame; this one
// takes 17, and the longest of the three takes 43. A longer wording has to stay within that limit.
inline constexpr std::string_view SocketIdle = "no answer to ping";
// Tells a connected client that the data behind its connection was exchanged, as opposed to the
// two other reasons, which concern the connection itself. It is separate from RestoreDone below,
// the text for whoever asked for the restore, so rewording one does not change the other.
inline constexpr std::string_view SocketRestored = "server data was restored";

// Belongs to a reply that succeeded, so it bypasses the message table and gets neither a prefix
// nor an error code. Unlike the error texts, which are fragments meant to follow a prefix, it is
// written as full sentences. It carries an instruction as well as a result: the restart it asks
// for is still to be done when the reply arrives, so that part must survive any rewording.
inline constexpr std::string_view RestoreDone
    = "Server data was replaced. Re-open the database connection by restarting the server before continuing.";

} // namespace reply_text

} // namespace velmora
