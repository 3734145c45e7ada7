#pragma once
// The registry of ENEX import jobs: in memory, for the life of the process,
// so a client that named its upload can poll how far the import has got.
// One reader-writer lock guards the map and is held only for a lookup and a
// few stores or one copy, never across I/O or another lock; an update for
// an unknown id does nothing. The clock is injected so the pruning rules can
// be tested at their boundaries.

#include "jobs/import_result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::jobs {

struct ImportPhase {
    enum class Kind { Uploading, Pass1, Pass2, Complete, Failed };
    Kind kind = Kind::Uploading;
    std::uint64_t count = 0; // bytes_received, titles_seen or notes_processed
    std::uint64_t total = 0; // pass2 only
    std::string error;       // failed only

    static ImportPhase uploading(std::uint64_t bytes) { return { Kind::Uploading, bytes, 0, {} }; }
    static ImportPhase pass1(std::uint64_t titles) { return { Kind::Pass1, titles, 0, {} }; }
    static ImportPhase pass2(std::uint64_t processed, std::uint64_t total) { return { Kind::Pass2, processed, total, {} }; }
    static ImportPhase complete() { return { Kind::Complete, 0, 0, {} }; }
    static ImportPhase failed(std::string text) { return { Kind::Failed, 0, 0, std::move(text) }; }

    static std::string_view kind_name(Kind kind);

    // "kind" first, then the kind's own fields.
    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("kind", kind_name(kind));
        switch (kind) {
        case Kind::Uploading:
            field("bytes_received", count);
            break;
        case Kind::Pass1:
            field("titles_seen", count);
            break;
        case Kind::Pass2:
            field("notes_processed", count);
            field("total", total);
            break;
        case Kind::Complete:
            break;
        case Kind::Failed:
            field("error", error);
            break;
        }
    }
    bool operator==(ImportPhase const&) const = default;
};

using TimePoint = std::chrono::system_clock::time_point;

struct ImportJob {
    std::string job_id;
    TimePoint started_at;
    TimePoint updated_at;
    std::optional<TimePoint> completed_at;
    ImportPhase phase;
    std::uint64_t error_count = 0;
    std::vector<std::string> recent_errors; // oldest first, at most recent_error_limit
    std::optional<UploadEnexResponse> summary;

    // Times as RFC 3339 with "Z": the job JSON alone writes them so.
    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("job_id", job_id);
        field("started_at", z_time(started_at));
        field("updated_at", z_time(updated_at));
        field("completed_at", completed_at ? std::optional<std::string>(z_time(*completed_at)) : std::nullopt);
        field("phase", phase);
        field("error_count", error_count);
        field("recent_errors", recent_errors);
        field("summary", summary);
    }

private:
    static std::string z_time(TimePoint time);
};

class ImportJobs {
public:
    using Clock = std::function<TimePoint()>;

    // Texts a job keeps of its recorded errors.
    static constexpr std::size_t recent_error_limit = 10;
    // A job that ended this long ago is dropped at the next prune.
    static constexpr std::chrono::seconds finished_job_lifetime { 3600 };
    // A job that never ended and has not changed for this long is dropped
    // too: its upload or task is gone, and the map must not grow forever.
    static constexpr std::chrono::hours stalled_job_lifetime { 24 };

    explicit ImportJobs(Clock clock = [] { return std::chrono::system_clock::now(); });

    // The registry's key of an administrator's job: each administrator's
    // job ids are his own, so another's upload that reuses an id (the
    // client chooses them) neither replaces nor shows his job.
    static std::string scoped_id(std::string_view owner_user_id, std::string_view job_id);
    // A new job in phase uploading with 0 bytes, kept under `key` and shown
    // as `job_id`; one of the same key is replaced.
    void create(std::string const& key, std::string const& job_id);
    void create(std::string const& job_id) { create(job_id, job_id); }
    void set_uploading(std::string const& job_id, std::uint64_t bytes_received);
    void set_phase(std::string const& job_id, ImportPhase phase);
    void set_pass1(std::string const& job_id, std::uint64_t titles_seen);
    void set_pass2(std::string const& job_id, std::uint64_t notes_processed, std::uint64_t total);
    void record_error(std::string const& job_id, std::string text);
    // Phase complete with the summary; error_count becomes the summary's error count.
    void complete(std::string const& job_id, UploadEnexResponse summary);
    void fail(std::string const& job_id, std::string text);
    std::optional<ImportJob> snapshot(std::string const& job_id) const;
    void prune();

private:
    // Runs `change` on the job under the write lock, stamping updated_at.
    template<class Change>
    void update(std::string const& job_id, Change&& change);

    Clock m_clock;
    mutable std::shared_mutex m_lock;
    std::unordered_map<std::string, ImportJob> m_jobs;
};

// Progress calls of one import: all of them do nothing without a job id.
class JobProgress {
public:
    JobProgress(ImportJobs* jobs, std::optional<std::string> job_id)
        : m_jobs(job_id ? jobs : nullptr)
        , m_job_id(std::move(job_id))
    {
    }

    void phase(ImportPhase phase) const
    {
        if (m_jobs)
            m_jobs->set_phase(*m_job_id, std::move(phase));
    }
    void pass1(std::uint64_t titles_seen) const
    {
        if (m_jobs)
            m_jobs->set_pass1(*m_job_id, titles_seen);
    }
    void pass2(std::uint64_t processed, std::uint64_t total) const
    {
        if (m_jobs)
            m_jobs->set_pass2(*m_job_id, processed, total);
    }
    void uploading(std::uint64_t bytes) const
    {
        if (m_jobs)
            m_jobs->set_uploading(*m_job_id, bytes);
    }
    void error(std::string text) const
    {
        if (m_jobs)
            m_jobs->record_error(*m_job_id, std::move(text));
    }
    void complete(UploadEnexResponse const& summary) const
    {
        if (m_jobs)
            m_jobs->complete(*m_job_id, summary);
    }
    void fail(std::string text) const
    {
        if (m_jobs)
            m_jobs->fail(*m_job_id, std::move(text));
    }

private:
    ImportJobs* m_jobs;
    std::optional<std::string> m_job_id;
};

} // namespace velmora::jobs
