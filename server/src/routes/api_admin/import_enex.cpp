// POST /admin/import-enex and GET /admin/import-enex/jobs/:job_id: an
// administrator uploads an Evernote export, which is spooled to disk as it
// arrives and imported on the blocking pool (enex_import/enex_upload), while
// the job (when the client named one) can be polled.

#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "enex_import/enex_upload.hpp"
#include "http/extract.hpp"
#include "http/form_reader.hpp"
#include "http/record_reply.hpp"
#include "jobs/job_runner.hpp"
#include "routes/api_admin/handlers.hpp"

namespace velmora::api_admin {

asio::awaitable<Result<Reply>> import_enex(AppState const& state, Request& request, AuthUser const& caller)
{
    auto query = CO_TRY(read_query(request, { "job_id" }));
    auto boundary = CO_TRY(form_boundary(request));
    // Refused before a job exists or a byte of the upload is read.
    CO_TRY(policy::require_admin(caller));

    // From here until the import has ended a restore is refused: it would
    // replace the database under the import's feet.
    auto import_hold = state.write_gate->hold_import();
    jobs::ImportJobRun const job(state.import_jobs, caller.id, query.text("job_id"));

    auto uploading = [progress = job.progress()](std::uint64_t bytes) { progress.uploading(bytes); };
    auto receiving = enex_import::receive_enex_upload(request, boundary, state.config->data_dir, uploading);
    auto upload = co_await std::move(receiving);
    if (!upload)
        co_return job.fail(std::move(upload).error());

    auto work = enex_import::enex_import_task(state, std::move(*upload), caller.id, job.job_id(), std::move(import_hold));
    auto running = job.run(std::move(work));
    auto imported = co_await std::move(running);
    co_return record_reply(CO_TRY(std::move(imported)));
}

asio::awaitable<Result<Reply>> import_job_status(AppState const& state, Request& request, AuthUser const& caller)
{
    auto job_id = CO_TRY(text_path_param(request, "job_id"));
    CO_TRY(policy::require_admin(caller));
    state.import_jobs->prune();
    // Only the caller's own jobs: job ids are chosen by the clients.
    auto job = state.import_jobs->snapshot(jobs::ImportJobs::scoped_id(caller.id, job_id));
    if (!job)
        co_return api_message::ImportJobNotFound(job_id);
    co_return record_reply(*job);
}

} // namespace velmora::api_admin
