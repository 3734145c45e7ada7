/*
 * Keeps the state of running and ended imports in a map that importing threads write and pollers
 * read. A job enters through create, and each later change goes through update, which finds the
 * job by its key and edits it under the write lock. Readers get a copy from snapshot. Jobs leave
 * only when prune is called, since no timer runs here.
 */
#include "jobs/import_jobs.hpp"

#include "core/time_format.hpp"

#include <mutex>

namespace velmora::jobs {

std::string_view ImportPhase::kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Uploading:
        return "uploading";
    case Kind::Pass1:
        return "pass1";
    case Kind::Pass2:
        return "pass2";
    case Kind::Complete:
        return "complete";
    case Kind::Failed:
        return "failed";
    }
    return "failed";
}

std::string ImportJob::z_time(TimePoint time) { return format_rfc3339_z(time); }

ImportJobs::ImportJobs(Clock clock)
    : m_clock(std::move(clock))
{
}

template<class Change>
void ImportJobs::update(std::string const& job_id, Change&& change)
{
    // The clock is read before the lock is taken, so an injected clock never runs while other
    // threads wait.
    auto now = m_clock();
    std::unique_lock guard(m_lock);
    auto found = m_jobs.find(job_id);
    if (found == m_jobs.end())
        return;
    found->second.updated_at = now;
    // `change` runs with the write lock held, so it must not call back into this registry: the
    // mutex is not recursive.
    change(found->second, now);
}

std::string ImportJobs::scoped_id(std::string_view owner_user_id, std::string_view job_id)
{
    // A user id holds no '/', so the first one ends it.
    std::string key(owner_user_id);
    key += '/';
    key += job_id;
    return key;
}

void ImportJobs::create(std::string const& key, std::string const& job_id)
{
    auto now = m_clock();
    ImportJob job;
    job.job_id = job_id;
    job.started_at = now;
    job.updated_at = now;
    job.phase = ImportPhase::uploading(0);
    std::unique_lock guard(m_lock);
    // Replacing drops the old job whole, with its errors, summary and completed_at.
    m_jobs.insert_or_assign(key, std::move(job));
}

void ImportJobs::set_uploading(std::string const& job_id, std::uint64_t bytes_received)
{
    set_phase(job_id, ImportPhase::uploading(bytes_received));
}

void ImportJobs::set_phase(std::string const& job_id, ImportPhase phase)
{
    update(job_id, [&](ImportJob& job, TimePoint) { job.phase = std::move(phase); });
}

void ImportJobs::set_pass1(std::string const& job_id, std::uint64_t titles_seen) { set_phase(job_id, ImportPhase::pass1(titles_seen)); }

void ImportJobs::set_pass2(std::string const& job_id, std::uint64_t notes_processed, std::uint64_t total)
{
    set_phase(job_id, ImportPhase::pass2(notes_processed, total));
}

void ImportJobs::record_error(std::string const& job_id, std::string text)
{
    update(job_id, [&](ImportJob& job, TimePoint) {
        ++job.error_count;
        // Makes room for the new text by keeping the newest nine: with 10 held, end() - 9 erases
        // just the oldest, and the push brings it back to 10.
        if (job.recent_errors.size() >= recent_error_limit)
            job.recent_errors.erase(job.recent_errors.begin(), job.recent_errors.end() - (recent_error_limit - 1));
        job.recent_errors.push_back(std::move(text));
    });
}

void ImportJobs::complete(std::string const& job_id, UploadEnexResponse summary)
{
    update(job_id, [&](ImportJob& job, TimePoint now) {
        job.phase = ImportPhase::complete();
        job.completed_at = now;
        // Replaces the count made by record_error, and must come before the move on the next line
        // empties `summary`.
        job.error_count = summary.errors.size();
        job.summary = std::move(summary);
    });
}

void ImportJobs::fail(std::string const& job_id, std::string text)
{
    update(job_id, [&](ImportJob& job, TimePoint now) {
        job.phase = ImportPhase::failed(std::move(text));
        job.completed_at = now;
    });
}

std::optional<ImportJob> ImportJobs::snapshot(std::string const& job_id) const
{
    std::shared_lock guard(m_lock);
    auto found = m_jobs.find(job_id);
    if (found == m_jobs.end())
        return std::nullopt;
    return found->second;
}

void ImportJobs::prune()
{
    auto now = m_clock();
    auto finished_cutoff = now - finished_job_lifetime;
    auto stalled_cutoff = now - stalled_job_lifetime;
    std::unique_lock guard(m_lock);
    std::erase_if(m_jobs, [&](auto const& entry) {
        auto const& job = entry.second;
        // An ended job is judged by its end alone. The bound is inclusive: one completed at
        // 12:00:00 survives a prune at 12:59:59 and goes at 13:00:00.
        if (job.completed_at)
            return *job.completed_at <= finished_cutoff;
        return job.updated_at <= stalled_cutoff;
    });
}

} // namespace velmora::jobs
