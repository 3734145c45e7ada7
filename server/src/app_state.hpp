#pragma once
// The server's shared state: shared handles, copied into every handler and
// background task. Built once at start-up, never replaced.

#include "config.hpp"
#include "core/write_gate.hpp"
#include "db/database.hpp"
#include "jobs/import_jobs.hpp"

#include <memory>

namespace velmora {

class Hub;
class Notifier;

struct AppState {
    std::shared_ptr<ServerConfig const> config;
    std::shared_ptr<Database> db;
    std::shared_ptr<Hub> hub;
    // Every state starts with its own empty registry; copies share it.
    std::shared_ptr<jobs::ImportJobs> import_jobs = std::make_shared<jobs::ImportJobs>();
    // Changes and imports hold it; a restore closes it (core/write_gate.hpp).
    std::shared_ptr<WriteGate> write_gate = std::make_shared<WriteGate>();

    // The hub as the lower layers see it.
    Notifier& notifier() const;
};

} // namespace velmora
