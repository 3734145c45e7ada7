#include "backup/restore_upload.hpp"

#include "backup/backup_file.hpp"
#include "backup/backup_task.hpp"
#include "backup/restore.hpp"
#include "backup/temp_path.hpp"
#include "blob/spool_file.hpp"
#include "core/secret.hpp"
#include "core/secure_random.hpp"
#include "http/form_reader.hpp"
#include "store/backup_store.hpp"

#include <fmt/format.h>

#include <memory>

namespace velmora {

namespace {

// A password field longer than this is not a password; it is not buffered.
constexpr std::size_t max_password_field_bytes = 64 * 1024;

// `file` spooled into the data directory (a later part replaces an earlier
// one), `password` kept as text.
FormSpec restore_form(std::filesystem::path const& data_dir)
{
    auto io_error = [](SpoolFailure const& failure) { return ApiError::Io(failure.error.message()); };
    return FormSpec {
        .file = { .create_spool = [data_dir] { return blob::SpoolFile::create(data_dir, restore_upload_prefix, restore_upload_suffix); },
            .several = SeveralFileParts::Refused,
            .read_error = api_message::RestoreReadFile<std::string_view>,
            .spool_error = io_error },
        .texts = { { .name = "password", .max_bytes = max_password_field_bytes, .read_error = api_message::RestoreReadPassword<std::string_view> } },
    };
}

} // namespace

boost::asio::awaitable<Result<RestoreOutcome>> restore_from_upload(AppState const& state, Request& request, std::string_view boundary,
    std::string caller_id)
{
    auto const& data_dir = state.config->data_dir;
    // A server in use is refused before a byte of the upload is spooled; the
    // check is made again under the closed gate before anything is decrypted.
    auto checking = state.db->read([&caller_id](DbConnection& db) { return server_is_empty_for(db, caller_id); });
    auto checked = co_await std::move(checking);
    auto empty = CO_TRY(std::move(checked));
    if (!empty)
        co_return api_message::RestoreNotEmpty();
    auto reading = read_form(request, boundary, restore_form(data_dir));
    auto read = co_await std::move(reading);
    auto form = CO_TRY(std::move(read));
    if (!form.file)
        co_return api_message::MissingFilePart();
    auto password = form.take_text("password");
    if (!password)
        co_return api_message::RestoreMissingPassword();
    auto secret = std::make_shared<SecretText>(std::move(*password));
    auto upload = std::make_shared<blob::SpoolFile>(std::move(*form.file));

    // New changes wait from here; the restore waits for those in flight and
    // is refused while an import runs.
    auto entering = state.write_gate->enter_restore();
    auto gate = co_await std::move(entering);
    if (!gate)
        co_return api_message::RestoreImportRunning();

    auto database = state.db;
    auto work = [database, data_dir, upload, secret, caller_id = std::move(caller_id)]() -> Result<BackupManifest> {
        // Before the decryption, which takes seconds for a large upload while every change waits at the gate.
        {
            auto writer = database->lock();
            auto empty = server_is_empty_for(*writer, caller_id);
            if (!empty || !*empty) {
                secret->wipe();
                upload->discard();
                return empty ? api_message::RestoreNotEmpty() : empty.error();
            }
        }
        TempPath archive(data_dir / fmt::format("{}{}{}", restore_archive_prefix, new_uuid_v4(), restore_archive_suffix));
        auto opened = open_backup(upload->path(), secret->text(), archive.path());
        secret->wipe();
        upload->discard();
        if (!opened)
            return opened.error();
        return restore_backup(*database, data_dir, archive.path(), caller_id);
    };
    auto running = run_backup_task(std::move(work), api_message::RestoreTask<std::string>);
    auto restored = co_await std::move(running);
    co_return RestoreOutcome { CO_TRY(std::move(restored)) };
}

} // namespace velmora
