#pragma once
// Background jobs run on the blocking pool, never on a network thread, and
// end their job on that same thread whatever happens: completed with the
// result, or failed with the display text of the error; a task that throws
// fails with "import task: …". So a job ends even when the request that
// started it is gone.

#include "core/result.hpp"
#include "jobs/import_jobs.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::jobs {

using ImportWork = std::function<Result<UploadEnexResponse>()>;

// Runs `work` to its end; `jobs` and `job_id` (none: no job) name the job it ends.
boost::asio::awaitable<Result<UploadEnexResponse>> run_import_job(std::shared_ptr<ImportJobs> jobs, std::optional<std::string> job_id,
    ImportWork work);

// The same, synchronously on the calling thread (the blocking pool's side).
Result<UploadEnexResponse> run_import_job_here(ImportJobs* jobs, std::optional<std::string> const& job_id, ImportWork const& work);

} // namespace velmora::jobs
