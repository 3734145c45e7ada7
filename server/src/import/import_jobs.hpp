#pragma once
// The registry of ENEX import jobs, keyed by the identifier the client chose.
// Start-up creates one, empty; the import subsystem fills it.

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace velmora {

struct ImportJob;

class ImportJobs {
public:
    static std::shared_ptr<ImportJobs> create() { return std::make_shared<ImportJobs>(); }

    std::size_t size() const
    {
        std::shared_lock lock(m_lock);
        return m_jobs.size();
    }

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, std::shared_ptr<ImportJob>> m_jobs;
};

} // namespace velmora
