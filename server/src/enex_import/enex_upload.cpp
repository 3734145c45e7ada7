#include "enex_import/enex_upload.hpp"

#include "blob/startup_sweep.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "enex_import/import_task.hpp"
#include "enex_import/note_import.hpp"
#include "http/form_reader.hpp"
#include "logging.hpp"

#include <memory>

namespace velmora::enex_import {

namespace {

constexpr std::string_view spool_prefix = "velmora-import-";
constexpr std::string_view spool_suffix = ".enex";
// The job hears of the upload's progress this often, not per chunk.
constexpr std::uint64_t upload_report_bytes = 4 * 1024 * 1024;
// A docket name, not a document; a longer field is refused unread.
constexpr std::size_t max_notebook_name_bytes = 64 * 1024;

// `file` spooled into `folder` (a later part replaces an earlier one),
// `notebook_name` kept as text.
FormSpec enex_form(std::filesystem::path const& folder, std::function<void(std::uint64_t)> uploading)
{
    auto spool_error = [](SpoolFailure const& failure) {
        if (failure.stage == SpoolFailure::Stage::Create)
            return api_message::ImportTempFile(failure.error.message());
        // The client hears the spool's own name, never where the server keeps it.
        return api_message::ImportWriteChunk(failure.path.filename().string(), failure.error.message());
    };
    return FormSpec {
        // Hashed as it lands: the content is part of the import's key.
        .file = { .create_spool = [folder] { return blob::SpoolFile::create(folder, spool_prefix, spool_suffix, blob::Hashing::Sha256); },
            .several = SeveralFileParts::Refused,
            .read_error = api_message::ImportReadChunk<std::string_view>,
            .spool_error = spool_error,
            .progress = std::move(uploading),
            .progress_bytes = upload_report_bytes },
        .texts = { { .name = "notebook_name", .max_bytes = max_notebook_name_bytes, .read_error = api_message::MultipartReadField<std::string_view> } },
    };
}

} // namespace

boost::asio::awaitable<Result<EnexUpload, jobs::JobFailure>> receive_enex_upload(Request& request, std::string_view boundary,
    std::filesystem::path data_dir, std::function<void(std::uint64_t)> uploading)
{
    auto folder = data_dir / blob::imports_folder_name;
    auto creating = run_blocking([&] {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return error;
    });
    if (auto error = co_await std::move(creating))
        co_return jobs::JobFailure::bare(api_message::ImportTempDir(blob::imports_folder_name, error.message()));

    auto reading = read_form(request, boundary, enex_form(folder, std::move(uploading)));
    auto form = co_await std::move(reading);
    if (!form)
        co_return jobs::JobFailure::shown(std::move(form).error());
    if (!form->file)
        co_return jobs::JobFailure::bare(api_message::MissingFilePart());
    // Every file part counts, as the progress the client saw did.
    if (form->file_bytes_received == 0)
        co_return jobs::JobFailure::bare(api_message::ImportEmptyUpload());
    co_return EnexUpload { std::move(*form->file), std::move(form->file_name), form->take_text("notebook_name"), form->file_bytes_received };
}

std::function<Result<UploadEnexResponse>()> enex_import_task(AppState const& state, EnexUpload upload, std::string actor_user_id,
    std::optional<std::string> job_id, WriteGate::Hold import_hold)
{
    log::info(log_target, "ENEX upload landed on disk; starting parse",
        { log::text("path", upload.file.path().string()), log::display("bytes", std::to_string(upload.bytes_received)),
            log::text("filename", upload.file_name.value_or("(unnamed)")), log::text("job_id", job_id.value_or("(none)")) });
    auto key = upload.file.sha256().empty()
        ? std::nullopt
        : std::optional(enex_import_key(upload.file.sha256(), upload.notebook_name, upload.file_name, actor_user_id));
    EnexImportRequest request { upload.file.path(), std::move(actor_user_id), upload.file_name, std::move(upload.notebook_name),
        std::move(job_id), std::move(key) };
    // std::function needs a copyable callable: what it owns is shared.
    auto spool = std::make_shared<blob::SpoolFile>(std::move(upload.file));
    auto hold = std::make_shared<WriteGate::Hold>(std::move(import_hold));
    return [owned = state, request = std::move(request), spool, hold]() mutable -> Result<UploadEnexResponse> {
        auto result = run_enex_import(owned, request);
        spool.reset();
        hold.reset();
        return result;
    };
}

} // namespace velmora::enex_import
