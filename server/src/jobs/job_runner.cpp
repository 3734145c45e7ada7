/*
 * Runs an import's work and records its outcome in the job registry. ImportJobRun opens the job,
 * then either fail ends it early or run hands the work to the blocking pool. There
 * run_import_job_here turns a result, an error or an exception into the job's end.
 */
#include "jobs/job_runner.hpp"

#include "core/api_messages.hpp"
#include "core/blocking.hpp"

#include <exception>

namespace velmora::jobs {

Result<UploadEnexResponse> run_import_job_here(ImportJobs* jobs, std::optional<std::string> const& job_id, ImportWork const& work)
{
    JobProgress job(jobs, job_id);
    // Only a starting value: the work's result or a catch branch replaces it.
    Result<UploadEnexResponse> result = api_message::ImportTask("the task did not run");
    try {
        result = work();
    } catch (std::exception const& failure) {
        result = api_message::ImportTask(failure.what());
    } catch (...) {
        result = api_message::ImportTask("unknown failure");
    }
    if (result)
        job.complete(*result);
    else
        job.fail(result.error().message());
    return result;
}

boost::asio::awaitable<Result<UploadEnexResponse>> run_import_job(std::shared_ptr<ImportJobs> jobs, std::optional<std::string> job_id,
    ImportWork work)
{
    // The task owns the registry pointer, id and work, so the raw pointer passed on stays valid
    // while it runs.
    auto task = [jobs = std::move(jobs), job_id = std::move(job_id), work = std::move(work)] {
        return run_import_job_here(jobs.get(), job_id, work);
    };
    auto running = run_blocking(std::move(task));
    co_return co_await std::move(running);
}

ImportJobRun::ImportJobRun(std::shared_ptr<ImportJobs> jobs, std::string_view owner_user_id, std::optional<std::string> const& job_id)
    : m_jobs(std::move(jobs))
    , m_job_id(job_id ? std::optional<std::string>(ImportJobs::scoped_id(owner_user_id, *job_id)) : std::nullopt)
    , m_progress(m_jobs.get(), m_job_id)
{
    // Needs a registry even when no job id was given.
    m_jobs->prune();
    if (m_job_id)
        m_jobs->create(*m_job_id, *job_id);
}

ApiError ImportJobRun::fail(JobFailure failure) const
{
    m_progress.fail(std::move(failure.text));
    return std::move(failure.error);
}

boost::asio::awaitable<Result<UploadEnexResponse>> ImportJobRun::run(ImportWork work) const
{
    return run_import_job(m_jobs, m_job_id, std::move(work));
}

} // namespace velmora::jobs
