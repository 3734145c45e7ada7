// Attachment upload and deletion, and docket deletion: the routes that add or
// remove blobs. The upload streams its file part to a temporary file in the
// media folder while hashing it; the permission check comes before the first
// byte of the body is read.

#include "routes/api_write/handlers.hpp"

#include "blob/blob_upload.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "db/data_dir.hpp"
#include "http/extract.hpp"
#include "http/multipart.hpp"
#include "http/record_reply.hpp"
#include "logging.hpp"
#include "routes/api_read/attachments.hpp"
#include "store/attachment_writes.hpp"
#include "store/records.hpp"

namespace velmora::api_write {

namespace {

constexpr std::string_view default_mime_type = "application/octet-stream";

// The first part named exactly "file", written to the media folder as it
// arrives; every other part is passed over, and nothing after it is read.
struct FilePart {
    store::NewAttachment attachment;
    std::optional<blob::BlobUpload> upload;
};

asio::awaitable<Result<FilePart>> receive_file_part(Request& request, std::string const& boundary, std::filesystem::path media_folder)
{
    multipart::Reader reader(boundary);
    FilePart part;
    bool taking = false;
    // Which of the two texts a failure gets: inside the file part it is the
    // field that could not be read, anywhere else the form.
    auto failure = [&](std::string_view message) -> ApiError {
        return taking ? api_message::MultipartReadField(message) : api_message::MultipartMalformed(message);
    };

    while (true) {
        auto event = reader.next();
        if (!event)
            co_return failure(event.error());
        switch (event->kind) {
        case multipart::Reader::EventKind::NeedMore: {
            auto piece = co_await request.body->read_some();
            if (!piece)
                co_return failure(piece.error().detail);
            if (piece->empty())
                reader.end_of_input();
            else
                reader.feed(*piece);
            break;
        }
        case multipart::Reader::EventKind::PartBegin:
            if (event->headers.name == "file") {
                taking = true;
                part.attachment.filename = event->headers.filename;
                // A type that could not be sent back as a header value would
                // make every download of the attachment fail: stored as none.
                part.attachment.mime_type = event->headers.content_type && api_read::is_valid_header_value(*event->headers.content_type)
                    ? *event->headers.content_type
                    : std::string(default_mime_type);
                auto beginning = run_blocking([&] { return blob::BlobUpload::begin(media_folder); });
                auto upload = co_await std::move(beginning);
                if (!upload)
                    co_return ApiError::Io(upload.error().message());
                part.upload.emplace(std::move(*upload));
            }
            break;
        case multipart::Reader::EventKind::Data:
            if (taking) {
                auto appending = run_blocking([&] { return part.upload->append(event->data); });
                if (auto appended = co_await std::move(appending); !appended)
                    co_return ApiError::Io(appended.error().message());
            }
            break;
        case multipart::Reader::EventKind::PartEnd:
            if (taking)
                co_return std::move(part);
            break;
        case multipart::Reader::EventKind::Done:
            co_return std::move(part);
        }
    }
}

} // namespace

// ---- attachments: upload ----

asio::awaitable<Result<Reply>> upload_attachment(AppState const& state, Request& request, AuthUser const& user)
{
    auto note_id = text_path_param(request, "id");
    if (!note_id)
        co_return std::move(note_id).error();
    auto boundary = multipart::boundary_of(request.header("content-type").value_or(""));
    if (!boundary)
        co_return api_message::MultipartBoundary();

    // Permission before payload: a refused caller's body is never read.
    auto checking = state.db->read([&](DbConnection& db) { return store::check_note_writable(db, user, *note_id); });
    if (auto writable = co_await std::move(checking); !writable)
        co_return writable.error();

    auto media_folder = media_dir(state.config->data_dir);
    auto received = co_await receive_file_part(request, *boundary, media_folder);
    if (!received)
        co_return received.error();
    if (!received->upload || received->upload->size() == 0)
        co_return api_message::ExpectedFilePart();

    auto& upload = *received->upload;
    auto finishing = run_blocking([&] { return upload.finish(); });
    if (auto finished = co_await std::move(finishing); !finished)
        co_return ApiError::Io(finished.error().message());

    received->attachment.note_id = *note_id;
    auto inserting = state.db->write([&](DbConnection& db) { return store::insert_attachment(db, user, received->attachment, upload); });
    auto id = co_await std::move(inserting);
    if (!id)
        co_return id.error();

    store::Attachment record;
    record.id = *id;
    record.note_id = *note_id;
    record.filename = received->attachment.filename;
    record.mime_type = received->attachment.mime_type;
    record.size_bytes = static_cast<std::int64_t>(upload.size());
    record.hash = upload.sha256();
    record.url = store::attachment_download_url(*id);
    co_return record_reply(record);
}

// ---- attachments: delete ----

asio::awaitable<Result<Reply>> delete_attachment(AppState const& state, Request& request, AuthUser const& user)
{
    auto attachment_id = int_path_param(request, "id");
    if (!attachment_id)
        co_return std::move(attachment_id).error();
    auto media_folder = media_dir(state.config->data_dir);
    auto deleting = state.db->write([&](DbConnection& db) { return store::delete_attachment_row(db, user, *attachment_id, media_folder); });
    if (auto deleted = co_await std::move(deleting); !deleted)
        co_return deleted.error();
    co_return ok_reply();
}

// ---- dockets: delete ----

asio::awaitable<Result<Reply>> delete_notebook(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = int_path_param(request, "id");
    if (!notebook_id)
        co_return std::move(notebook_id).error();
    auto data_dir = state.config->data_dir;
    auto deleting = state.db->write([&](DbConnection& db) { return store::delete_notebook_rows(db, user, *notebook_id, media_dir(data_dir)); });
    auto deleted = co_await std::move(deleting);
    if (!deleted)
        co_return deleted.error();

    // The rows are gone; a body file that stays is only disk space.
    auto removing = run_blocking([&] {
        auto folder = notes_dir(data_dir);
        for (auto const& body_path : deleted->body_paths) {
            std::error_code error;
            auto path = blob::resolve_stored_path(folder, body_path);
            if (!path)
                error = std::make_error_code(std::errc::permission_denied);
            else if (!std::filesystem::remove(*path, error) && !error)
                error = std::make_error_code(std::errc::no_such_file_or_directory);
            if (error)
                log::warn(write_target, "failed to remove note body",
                    { log::text("abs", path ? path->string() : body_path), log::text("e", error.message()) });
        }
    });
    co_await std::move(removing);
    if (deleted->sweep_error)
        co_return *deleted->sweep_error;
    co_return ok_reply();
}

} // namespace velmora::api_write
