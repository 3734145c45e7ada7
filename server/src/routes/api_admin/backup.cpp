// POST /admin/backup and POST /admin/restore: an administrator downloads an
// encrypted backup of the whole server, or restores one onto an empty server.
// The work runs on the blocking threads (backup/, restore_upload for the
// restore's whole sequence).

#include "auth/policy.hpp"
#include "backup/backup_task.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore_upload.hpp"
#include "core/api_messages.hpp"
#include "core/secret.hpp"
#include "http/extract.hpp"
#include "http/form_reader.hpp"
#include "http/record_reply.hpp"
#include "notify/notifier.hpp"
#include "routes/api_admin/handlers.hpp"
#include "store/audit_log.hpp"
#include "velmora/common/strict_json.hpp"

#include <date/date.h>

namespace velmora {

namespace api_admin {

namespace {

// The shortest backup password, in UTF-8 bytes.
constexpr std::size_t min_backup_password_bytes = 8;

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

} // namespace

std::string backup_download_name(std::chrono::system_clock::time_point now)
{
    // UTC through the date library: gmtime_r is POSIX only.
    return fmt::format("velmora-backup-{}.vmbak", date::format("%Y%m%d-%H%M%S", std::chrono::floor<std::chrono::seconds>(now)));
}

// Awaitables are named before they are awaited: g++ 12 mishandles
// temporaries built inside a co_await expression.
asio::awaitable<Result<Reply>> backup(AppState const& state, Request& request, AuthUser const& caller)
{
    auto read = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(read));
    auto password = CO_TRY(read_backup_request(body));
    CO_TRY(policy::require_admin(caller));
    if (password.size() < min_backup_password_bytes)
        co_return api_message::BackupPasswordTooShort();

    auto database = state.db;
    auto data_dir = state.config->data_dir;
    auto work = [database, data_dir, secret = std::make_shared<SecretText>(std::move(password))]() -> Result<BackupFile> {
        auto made = create_backup(*database, data_dir, secret->text());
        secret->wipe();
        return made;
    };
    auto running = run_backup_task(std::move(work), api_message::BackupTask<std::string>);
    auto making = co_await std::move(running);
    auto made = CO_TRY(std::move(making));

    auto const size = made.size;
    AuditEvent event { .actor_user_id = caller.id, .action = audit_action::backup_create, .details = fmt::format("size_bytes={}", size) };
    auto audit = [event = std::move(event)](DbConnection& writer) { return write_audit(writer, event); };
    auto writing = state.db->write(std::move(audit));
    auto audited = co_await std::move(writing);
    CO_TRY(std::move(audited));

    Reply reply;
    reply.headers.set(http::field::content_type, "application/octet-stream");
    reply.headers.set(http::field::content_disposition,
        fmt::format("attachment; filename=\"{}\"", backup_download_name(std::chrono::system_clock::now())));
    reply.headers.set(http::field::content_length, std::to_string(size));
    reply.file = FileBody { made.file->path(), size, made.file };
    co_return reply;
}

asio::awaitable<Result<Reply>> restore(AppState const& state, Request& request, AuthUser const& caller)
{
    auto boundary = CO_TRY(form_boundary(request));
    // Refused before a byte of the upload is read.
    CO_TRY(policy::require_admin(caller));
    auto restoring = restore_from_upload(state, request, boundary, caller.id);
    auto restored = co_await std::move(restoring);
    auto outcome = CO_TRY(std::move(restored));
    // Every session of the old clinic ended with its database: so do its
    // sockets, the restorer's own included (its account may not exist now).
    state.notifier().all_sessions_ended();
    co_return record_reply(std::move(outcome));
}

} // namespace api_admin

} // namespace velmora
