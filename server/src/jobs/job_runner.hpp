#pragma once
// Background jobs run on the blocking pool, never on a network thread, and
// end their job on that same thread whatever happens: completed with the
// result, or failed with the display text of the error; a task that throws
// fails with "import task: …". So a job ends even when the request that
// started it is gone. Before the task runs (while its upload arrives) the
// job is ended by ImportJobRun::fail, the one place a failed preparation
// ends it.

#include "core/api_error.hpp"
#include "core/result.hpp"
#include "jobs/import_jobs.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

namespace velmora::jobs {

using ImportWork = std::function<Result<UploadEnexResponse>()>;

// Runs `work` to its end; `jobs` and `job_id` (none: no job) name the job it ends.
boost::asio::awaitable<Result<UploadEnexResponse>> run_import_job(std::shared_ptr<ImportJobs> jobs, std::optional<std::string> job_id,
    ImportWork work);

// The same, synchronously on the calling thread (the blocking pool's side).
Result<UploadEnexResponse> run_import_job_here(ImportJobs* jobs, std::optional<std::string> const& job_id, ImportWork const& work);

// Why a job ended before its task ran: the error the request is answered
// with, and the text the job keeps. Pollers have always seen a failed read of
// the upload with its display text ("bad request: read chunk: …") and the
// upload's own refusals bare ("uploaded ENEX is empty (0 bytes)").
struct JobFailure {
    ApiError error;
    std::string text;

    static JobFailure shown(ApiError error)
    {
        auto text = error.message();
        return { std::move(error), std::move(text) };
    }
    static JobFailure bare(ApiError error)
    {
        auto text = error.detail();
        return { std::move(error), std::move(text) };
    }
};

// One import job from its start to its end, for the route that runs it.
class ImportJobRun {
public:
    // Prunes ended jobs and, when the client named one, starts the job in
    // phase uploading under the administrator's own ids (his job of the
    // same id is replaced; another administrator's is not touched).
    ImportJobRun(std::shared_ptr<ImportJobs> jobs, std::string_view owner_user_id, std::optional<std::string> const& job_id);

    // The job's key in the registry (ImportJobs::scoped_id), for the
    // import's progress calls.
    std::optional<std::string> const& job_id() const { return m_job_id; }
    // The running job's progress calls (nothing without a job id).
    JobProgress const& progress() const { return m_progress; }
    // Ends the job, failed with `failure`'s text, so a poller never waits
    // on an upload that is gone; returns the error to answer with.
    ApiError fail(JobFailure failure) const;
    // Runs `work` on the blocking pool; the job ends there (run_import_job).
    boost::asio::awaitable<Result<UploadEnexResponse>> run(ImportWork work) const;

private:
    std::shared_ptr<ImportJobs> m_jobs;
    std::optional<std::string> m_job_id;
    JobProgress m_progress;
};

} // namespace velmora::jobs
