#pragma once
// The server's shared state: shared handles, copied into every handler and
// background task. Built once at start-up, never replaced. The hub and the
// import jobs are only named here: the request layers below them carry the
// state through without knowing them (their code is in app_state.cpp).

#include "config.hpp"
#include "core/attempt_limits.hpp"
#include "core/read_turns.hpp"
#include "core/write_gate.hpp"
#include "db/database.hpp"

#include <memory>

namespace velmora {

class Hub;
class Notifier;
namespace jobs {
class ImportJobs;
}
class KeptReads;

// An empty import job registry.
std::shared_ptr<jobs::ImportJobs> new_import_jobs();
// No reads kept yet.
std::shared_ptr<KeptReads> new_kept_reads();

struct AppState {
    std::shared_ptr<ServerConfig const> config;
    std::shared_ptr<Database> db;
    std::shared_ptr<Hub> hub;
    // Every state starts with its own empty registry; copies share it.
    std::shared_ptr<jobs::ImportJobs> import_jobs = new_import_jobs();
    // Changes and imports hold it; a restore closes it (core/write_gate.hpp).
    std::shared_ptr<WriteGate> write_gate = std::make_shared<WriteGate>();
    // Failed sign-ins per e-mail and per client address (routes/api_auth.cpp).
    std::shared_ptr<SignInLimits> sign_in_limits = std::make_shared<SignInLimits>();
    // Each caller's share of the database's readers for read routes.
    std::shared_ptr<ReadTurns> read_turns = std::make_shared<ReadTurns>();
    // Each user's one pending intake list in the making (routes/api_intake):
    // the list is long, and a user looping on it takes one list's share.
    std::shared_ptr<ReadTurns> pending_list_turns = std::make_shared<ReadTurns>(1);
    // Note reads and searches that may be answered again without a reader
    // (kept_reads.hpp).
    std::shared_ptr<KeptReads> kept_reads = new_kept_reads();

    // The hub as the lower layers see it.
    Notifier& notifier() const;
};

} // namespace velmora
