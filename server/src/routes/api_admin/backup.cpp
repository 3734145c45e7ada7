// POST /admin/backup and POST /admin/restore: an administrator downloads an
// encrypted backup of the whole server, or restores one onto an empty server.
// The work runs on the blocking threads (backup/).

#include "auth/policy.hpp"
#include "backup/backup_file.hpp"
#include "core/api_messages.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "backup/secret.hpp"
#include "backup/file_io.hpp"
#include "backup/temp_path.hpp"
#include "core/blocking.hpp"
#include "core/secure_random.hpp"
#include "http/extract.hpp"
#include "http/multipart.hpp"
#include "routes/api_admin/handlers.hpp"
#include "store/audit_log.hpp"
#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <ctime>
#include <exception>

namespace velmora {

namespace api_admin {

namespace {

// The shortest backup password, in UTF-8 bytes.
constexpr std::size_t min_backup_password_bytes = 8;
// A password field longer than this is not a password; it is not buffered.
constexpr std::size_t max_password_field_bytes = 64 * 1024;

std::string exception_text(std::exception_ptr const& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

// BackupRequest: {"password"}; other keys ignored.
Result<SecretText> read_backup_request(nlohmann::json& body)
{
    auto record = RecordReader::create(body, "BackupRequest", { "password" });
    if (!record)
        return json_data_refusal(record.error().detail);
    auto password = record->required_string("password");
    if (!password)
        return json_data_refusal(password.error().detail);
    SecretText secret(std::move(*password));
    // The parsed body holds its own copy.
    if (body.is_object() && body.contains("password") && body["password"].is_string())
        wipe_string(body["password"].get_ref<std::string&>());
    else if (body.is_array() && !body.empty() && body[0].is_string())
        wipe_string(body[0].get_ref<std::string&>());
    return secret;
}

// The fields of a restore upload: the file streamed to `upload`, the
// password kept as text.
struct RestoreFields {
    bool has_file = false;
    std::optional<SecretText> password;
};

enum class FieldKind { File, Password, Other };

asio::awaitable<Result<RestoreFields>> read_restore_fields(Request& request, std::string boundary, std::filesystem::path const& upload)
{
    multipart::Reader parser(boundary);
    RestoreFields fields;
    std::optional<File> file;
    std::string password;
    FieldKind current = FieldKind::Other;
    for (;;) {
        auto event = co_await multipart::read_event(parser, *request.body);
        if (!event) {
            wipe_string(password);
            if (current == FieldKind::File)
                co_return api_message::RestoreReadFile(event.error());
            if (current == FieldKind::Password)
                co_return api_message::RestoreReadPassword(event.error());
            co_return api_message::MultipartMalformed(event.error());
        }
        switch (event->kind) {
        case multipart::Reader::EventKind::PartBegin:
            if (event->headers.name == "file") {
                current = FieldKind::File;
                // A later field of the same name replaces the earlier one.
                auto created = File::create(upload);
                if (!created)
                    co_return created.error();
                file.emplace(std::move(created).value());
            } else if (event->headers.name == "password") {
                current = FieldKind::Password;
                wipe_string(password);
            } else {
                current = FieldKind::Other;
            }
            break;
        case multipart::Reader::EventKind::Data:
            if (current == FieldKind::File) {
                auto written = file->write_all(event->data);
                if (!written)
                    co_return written.error();
            } else if (current == FieldKind::Password) {
                if (password.size() + event->data.size() > max_password_field_bytes) {
                    wipe_string(password);
                    co_return api_message::RestoreReadPassword(fmt::format("field exceeds {} bytes", max_password_field_bytes));
                }
                password.append(event->data);
            }
            break;
        case multipart::Reader::EventKind::PartEnd:
            if (current == FieldKind::File) {
                auto closed = file->close();
                file.reset();
                if (!closed)
                    co_return closed.error();
                fields.has_file = true;
            } else if (current == FieldKind::Password) {
                if (!is_valid_utf8(password)) {
                    wipe_string(password);
                    co_return api_message::RestoreReadPassword("stream did not contain valid UTF-8");
                }
                fields.password.emplace(std::move(password));
                password.clear();
            }
            current = FieldKind::Other;
            break;
        case multipart::Reader::EventKind::Done:
        case multipart::Reader::EventKind::NeedMore:
            co_return fields;
        }
    }
}

// Runs `work` on the blocking pool; a task that dies (throws) is answered
// with `task_died(why)` instead of ending the process.
template<class Work, class TaskDied>
asio::awaitable<std::invoke_result_t<Work&>> run_task(Work work, TaskDied task_died)
{
    std::exception_ptr failure;
    try {
        auto running = run_blocking(std::move(work));
        co_return co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return task_died(exception_text(failure));
}

nlohmann::json restore_reply(BackupManifest const& manifest)
{
    // Free-form: nlohmann::json sorts keys at every level.
    nlohmann::json restored;
    restored["attachment_count"] = manifest.attachment_count;
    restored["created_at"] = manifest.created_at;
    restored["note_count"] = manifest.note_count;
    restored["notebook_count"] = manifest.notebook_count;
    restored["source_server_version"] = manifest.source_server_version;
    restored["user_count"] = manifest.user_count;
    nlohmann::json reply;
    reply["note"] = "Server data was replaced. Re-open the database connection by restarting the server before continuing.";
    reply["ok"] = true;
    reply["restored"] = std::move(restored);
    return reply;
}

} // namespace

std::string backup_download_name(std::chrono::system_clock::time_point now)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return fmt::format("velmora-backup-{}.vmbak", text);
}

// Awaitables are named before they are awaited: g++ 12 mishandles
// temporaries built inside a co_await expression.
asio::awaitable<Result<Reply>> backup(AppState const& state, Request& request, AuthUser const& caller)
{
    auto body = co_await read_json_body(request, max_small_record_body_bytes);
    if (!body)
        co_return std::move(body).error();
    auto password = read_backup_request(*body);
    if (!password)
        co_return std::move(password).error();
    if (auto allowed = policy::require_admin(caller); !allowed)
        co_return allowed.error();
    if (password->size() < min_backup_password_bytes)
        co_return api_message::BackupPasswordTooShort();

    auto database = state.db;
    auto data_dir = state.config->data_dir;
    auto work = [database, data_dir, secret = std::make_shared<SecretText>(std::move(*password))]() -> Result<BackupFile> {
        auto made = create_backup(*database, data_dir, secret->text());
        secret->wipe();
        return made;
    };
    auto running = run_task(std::move(work), api_message::BackupTask<std::string>);
    auto made = co_await std::move(running);
    if (!made)
        co_return made.error();

    auto const size = made->size;
    AuditEvent event { .actor_user_id = caller.id, .action = "backup.create", .details = fmt::format("size_bytes={}", size) };
    auto audit = [event = std::move(event)](DbConnection& writer) { return write_audit(writer, event); };
    auto writing = state.db->write(std::move(audit));
    auto audited = co_await std::move(writing);
    if (!audited)
        co_return audited.error();

    Reply reply;
    reply.headers.set(http::field::content_type, "application/octet-stream");
    reply.headers.set(http::field::content_disposition,
        fmt::format("attachment; filename=\"{}\"", backup_download_name(std::chrono::system_clock::now())));
    reply.headers.set(http::field::content_length, std::to_string(size));
    reply.file = FileBody { made->file->path(), size, made->file };
    co_return reply;
}

asio::awaitable<Result<Reply>> restore(AppState const& state, Request& request, AuthUser const& caller)
{
    auto boundary = multipart::boundary_of(request.header("content-type").value_or(""));
    if (!boundary)
        co_return api_message::MultipartBoundary();
    // Refused before a byte of the upload is read.
    if (auto allowed = policy::require_admin(caller); !allowed)
        co_return allowed.error();

    auto const& data_dir = state.config->data_dir;
    auto const id = new_uuid_v4();
    auto upload = std::make_shared<TempPath>(data_dir / fmt::format(".restore-upload-{}.vmbak", id));
    auto reading = read_restore_fields(request, std::move(*boundary), upload->path());
    auto fields = co_await std::move(reading);
    if (!fields)
        co_return fields.error();
    if (!fields->has_file)
        co_return api_message::MissingFilePart();
    if (!fields->password)
        co_return api_message::RestoreMissingPassword();

    // New changes wait from here; the restore waits for those in flight and
    // is refused while an import runs.
    auto entering = state.write_gate->enter_restore();
    auto gate = co_await std::move(entering);
    if (!gate)
        co_return api_message::RestoreImportRunning();

    auto database = state.db;
    auto work = [database, data_dir, upload, caller = caller.id, id,
                    secret = std::make_shared<SecretText>(std::move(*fields->password))]() -> Result<BackupManifest> {
        TempPath archive(data_dir / fmt::format(".restore-archive-{}.zip", id));
        auto opened = open_backup(upload->path(), secret->text(), archive.path());
        secret->wipe();
        upload->remove();
        if (!opened)
            return opened.error();
        return restore_backup(*database, data_dir, archive.path(), caller);
    };
    auto running = run_task(std::move(work), api_message::RestoreTask<std::string>);
    auto restored = co_await std::move(running);
    if (!restored)
        co_return restored.error();
    co_return json_reply(to_compact(restore_reply(*restored)));
}

} // namespace api_admin

} // namespace velmora
