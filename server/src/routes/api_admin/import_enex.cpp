// POST /admin/import-enex and GET /admin/import-enex/jobs/:job_id: an
// administrator uploads an Evernote export, which is spooled to disk as it
// arrives and imported on the blocking pool, while the job (when the client
// named one) can be polled.

#include "auth/policy.hpp"
#include "blob/spool_file.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "enex_import/import_task.hpp"
#include "http/extract.hpp"
#include "http/multipart.hpp"
#include "jobs/job_runner.hpp"
#include "logging.hpp"
#include "routes/api_admin/handlers.hpp"
#include "http/record_reply.hpp"
#include "velmora/common/unicode.hpp"

#include <exception>

namespace velmora::api_admin {

namespace {

// Uploads land here, inside the data directory, until their import ends.
constexpr std::string_view imports_folder_name = ".imports";
constexpr std::string_view spool_prefix = "velmora-import-";
constexpr std::string_view spool_suffix = ".enex";
// The job hears of the upload's progress this often, not per chunk.
constexpr std::uint64_t upload_report_bytes = 4 * 1024 * 1024;
// A docket name, not a document; a longer field is refused unread.
constexpr std::size_t max_notebook_name_bytes = 64 * 1024;

struct EnexUpload {
    std::optional<blob::SpoolFile> file; // what the last complete `file` part left
    std::optional<std::string> file_name;
    std::optional<std::string> notebook_name;
    std::uint64_t bytes_received = 0;
};

enum class PartKind { File, NotebookName, Other };

// Reads the form to its end: every `file` part spooled to a new file (a
// later one replaces an earlier one), `notebook_name` kept as text, every
// other part drained.
asio::awaitable<Result<void>> receive_upload(Request& request, std::string const& boundary, std::filesystem::path const& folder,
    jobs::JobProgress const& progress, EnexUpload& upload)
{
    multipart::Reader parser(boundary);
    PartKind current = PartKind::Other;
    std::optional<blob::SpoolFile> spooling;
    std::string name_field;
    std::uint64_t since_report = 0;
    for (;;) {
        auto event = co_await multipart::read_event(parser, *request.body);
        if (!event) {
            if (current == PartKind::File)
                co_return api_message::ImportReadChunk(event.error());
            if (current == PartKind::NotebookName)
                co_return api_message::MultipartReadField(event.error());
            co_return api_message::MultipartMalformed(event.error());
        }
        switch (event->kind) {
        case multipart::Reader::EventKind::PartBegin:
            if (event->headers.name == "file") {
                current = PartKind::File;
                upload.file_name = event->headers.filename;
                auto creating = run_blocking([&] { return blob::SpoolFile::create(folder, spool_prefix, spool_suffix); });
                auto created = co_await std::move(creating);
                if (!created)
                    co_return api_message::ImportTempFile(created.error().message());
                spooling.emplace(std::move(*created));
            } else if (event->headers.name == "notebook_name") {
                current = PartKind::NotebookName;
                name_field.clear();
            } else {
                current = PartKind::Other;
            }
            break;
        case multipart::Reader::EventKind::Data:
            if (current == PartKind::File) {
                auto writing = run_blocking([&] { return spooling->write(event->data); });
                if (auto written = co_await std::move(writing); !written)
                    co_return api_message::ImportWriteChunk(spooling->path().string(), written.error().message());
                upload.bytes_received += event->data.size();
                since_report += event->data.size();
                if (since_report >= upload_report_bytes) {
                    since_report = 0;
                    progress.uploading(upload.bytes_received);
                }
            } else if (current == PartKind::NotebookName) {
                if (name_field.size() + event->data.size() > max_notebook_name_bytes)
                    co_return api_message::MultipartReadField(fmt::format("field exceeds {} bytes", max_notebook_name_bytes));
                name_field.append(event->data);
            }
            break;
        case multipart::Reader::EventKind::PartEnd:
            if (current == PartKind::File) {
                auto closing = run_blocking([&] { return spooling->close(); });
                if (auto closed = co_await std::move(closing); !closed)
                    co_return api_message::ImportWriteChunk(spooling->path().string(), closed.error().message());
                // The earlier part's file is removed as this one takes its place.
                upload.file = std::move(spooling);
                spooling.reset();
                progress.uploading(upload.bytes_received);
            } else if (current == PartKind::NotebookName) {
                if (!is_valid_utf8(name_field))
                    co_return api_message::MultipartReadField("stream did not contain valid UTF-8");
                upload.notebook_name = std::move(name_field);
                name_field.clear();
            }
            current = PartKind::Other;
            break;
        case multipart::Reader::EventKind::Done:
        case multipart::Reader::EventKind::NeedMore:
            co_return Result<void> {};
        }
    }
}

} // namespace

asio::awaitable<Result<Reply>> import_enex(AppState const& state, Request& request, AuthUser const& caller)
{
    auto query = read_query(request, { "job_id" });
    if (!query)
        co_return std::move(query).error();
    auto boundary = multipart::boundary_of(request.header("content-type").value_or(""));
    if (!boundary)
        co_return api_message::MultipartBoundary();
    // Refused before a job exists or a byte of the upload is read.
    if (auto allowed = policy::require_admin(caller); !allowed)
        co_return allowed.error();

    // From here until the import has ended a restore is refused: it would
    // replace the database under the import's feet.
    auto import_hold = std::make_shared<WriteGate::Hold>(state.write_gate->hold_import());

    auto job_id = query->text("job_id");
    state.import_jobs->prune();
    if (job_id)
        state.import_jobs->create(*job_id);
    jobs::JobProgress const progress(state.import_jobs.get(), job_id);

    auto folder = state.config->data_dir / imports_folder_name;
    std::error_code folder_error;
    std::filesystem::create_directories(folder, folder_error);
    if (folder_error) {
        auto failure = api_message::ImportTempDir(folder.string(), folder_error.message());
        progress.fail(failure.detail());
        co_return failure;
    }

    EnexUpload upload;
    auto receiving = receive_upload(request, *boundary, folder, progress, upload);
    if (auto received = co_await std::move(receiving); !received) {
        // The job ends with the reply's text, so a poller never waits on an
        // upload that is gone.
        progress.fail(received.error().message());
        co_return received.error();
    }
    if (!upload.file) {
        auto failure = api_message::MissingFilePart();
        progress.fail(failure.detail());
        co_return failure;
    }
    if (upload.bytes_received == 0) {
        upload.file.reset();
        auto failure = api_message::ImportEmptyUpload();
        progress.fail(failure.detail());
        co_return failure;
    }

    auto spool = std::make_shared<blob::SpoolFile>(std::move(*upload.file));
    upload.file.reset();
    log::info(log_target, "ENEX upload landed on disk; starting parse",
        { log::text("path", spool->path().string()), log::display("bytes", std::to_string(upload.bytes_received)),
            log::text("filename", upload.file_name.value_or("(unnamed)")), log::text("job_id", job_id.value_or("(none)")) });

    enex_import::EnexImportRequest job_request { spool->path(), caller.id, upload.file_name, upload.notebook_name, job_id };
    // The task owns the state's handles and the spooled file: it runs to its
    // end and removes the file even when the caller has gone.
    auto work = [owned = state, job_request = std::move(job_request), spool = std::move(spool), import_hold]() mutable -> Result<enex_import::UploadEnexResponse> {
        auto result = enex_import::run_enex_import(owned, job_request);
        spool.reset();
        import_hold.reset();
        return result;
    };
    Result<enex_import::UploadEnexResponse> result = api_message::ImportTask("the task did not run");
    try {
        auto running = jobs::run_import_job(state.import_jobs, job_id, std::move(work));
        result = co_await std::move(running);
    } catch (std::exception const& failure) {
        result = api_message::ImportTask(failure.what());
    }
    if (!result)
        co_return result.error();
    co_return record_reply(*result);
}

asio::awaitable<Result<Reply>> import_job_status(AppState const& state, Request& request, AuthUser const& caller)
{
    auto job_id = text_path_param(request, "job_id");
    if (!job_id)
        co_return std::move(job_id).error();
    if (auto allowed = policy::require_admin(caller); !allowed)
        co_return allowed.error();
    state.import_jobs->prune();
    auto job = state.import_jobs->snapshot(*job_id);
    if (!job)
        co_return api_message::ImportJobNotFound(*job_id);
    co_return record_reply(*job);
}

} // namespace velmora::api_admin
