// Attachment upload and deletion, and docket deletion: the routes that add or
// remove blobs. The upload streams its file part to a temporary file in the
// media folder while hashing it; the permission check comes before the first
// byte of the body is read.

#include "routes/api_write/handlers.hpp"

#include "core/text_bounds.hpp"

#include "blob/blob_upload.hpp"
#include "blob/note_body.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "db/data_dir.hpp"
#include "http/extract.hpp"
#include "http/form_reader.hpp"
#include "http/record_reply.hpp"
#include "routes/api_read/attachments.hpp"
#include "store/attachment_writes.hpp"
#include "store/records.hpp"

namespace velmora::api_write {

namespace {

constexpr std::string_view default_mime_type = "application/octet-stream";

// The first part named exactly "file", spooled into the media folder and
// hashed as it arrives; every other part before it is passed over, and
// nothing after it is read.
FormSpec attachment_form(std::filesystem::path const& media_folder)
{
    auto io_error = [](SpoolFailure const& failure) { return ApiError::Io(failure.error.message()); };
    return FormSpec { .file = { .create_spool = [media_folder] { return blob::BlobUpload::spool(media_folder); },
        .several = SeveralFileParts::Refused,
        .flush = blob::Flush::Now,
        .read_error = api_message::MultipartReadField<std::string_view>,
        .spool_error = io_error } };
}

} // namespace

// ---- attachments: upload ----

asio::awaitable<Result<Reply>> upload_attachment(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = CO_TRY(text_path_param(request, "id"));
    auto boundary = CO_TRY(form_boundary(request));

    // Permission before payload: a refused caller's body is never read.
    auto checking = check_before_change(state, [&](DbConnection& db) { return store::check_note_writable(db, user, note_id); });
    if (auto writable = co_await std::move(checking); !writable)
        co_return writable.error();

    auto media_folder = media_dir(state.config->data_dir);
    auto reading = read_form(request, boundary, attachment_form(media_folder));
    auto form_result = co_await std::move(reading);
    auto form = CO_TRY(std::move(form_result));
    if (!form.file || form.file->size() == 0)
        co_return api_message::ExpectedFilePart();

    store::NewAttachment attachment;
    attachment.note_id = note_id;
    // Bidirectional controls would make a name show as another ("x\u202Egpj.exe" as "xexe.jpg").
    if (form.file_name) {
        attachment.filename = without_bidi_controls(*form.file_name);
        CO_TRY(check_bound(TextBound::AttachmentFileName, *attachment.filename));
        CO_TRY(check_file_name(*attachment.filename));
    }
    // A type that could not be sent back as a header value would make every
    // download of the attachment fail: stored as none.
    auto const& sent_type = form.file_content_type;
    attachment.mime_type = sent_type && api_read::is_valid_header_value(*sent_type) ? *sent_type : std::string(default_mime_type);
    blob::BlobUpload upload(media_folder, std::move(*form.file));
    auto inserting = state.db->write([&](DbConnection& db) { return store::insert_attachment(db, user, attachment, upload); });
    auto id_result = co_await std::move(inserting);
    auto id = CO_TRY(std::move(id_result));

    store::Attachment record;
    record.id = id;
    record.note_id = note_id;
    record.filename = attachment.filename;
    record.mime_type = attachment.mime_type;
    record.size_bytes = static_cast<std::int64_t>(upload.size());
    record.hash = upload.sha256();
    record.url = store::attachment_download_url(id);
    co_return record_reply(record);
}

// ---- attachments: delete ----

asio::awaitable<Result<Reply>> delete_attachment(AppState const& state, Request& request, AuthUser const& user)
{
    auto attachment_id = CO_TRY(int_path_param(request, "id"));
    auto media_folder = media_dir(state.config->data_dir);
    auto deleting = state.db->write([&](DbConnection& db) { return store::delete_attachment_row(db, user, attachment_id, media_folder); });
    if (auto deleted = co_await std::move(deleting); !deleted)
        co_return deleted.error();
    co_return ok_reply();
}

// ---- dockets: delete ----

asio::awaitable<Result<Reply>> delete_notebook(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = CO_TRY(int_path_param(request, "id"));
    auto data_dir = state.config->data_dir;
    auto deleting = state.db->write([&](DbConnection& db) { return store::delete_notebook_rows(db, user, notebook_id, media_dir(data_dir)); });
    auto deleted_result = co_await std::move(deleting);
    auto deleted = CO_TRY(std::move(deleted_result));

    // The rows are gone and on disk. The files go as every retired body
    // does: a backup whose snapshot still names them keeps them until its
    // archive is written; one that stays after a crash is swept at start.
    auto removing = run_blocking([&] {
        for (auto const& body_path : deleted.body_paths)
            blob::retire_note_body(data_dir, body_path);
    });
    co_await std::move(removing);
    if (deleted.sweep_error)
        co_return *deleted.sweep_error;
    co_return ok_reply();
}

} // namespace velmora::api_write
