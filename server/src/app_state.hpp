#pragma once
// The server's shared state: three shared handles, copied into every handler
// and background task. Built once at start-up, never replaced.

#include "config.hpp"
#include "db/database.hpp"

#include <memory>

namespace velmora {

class Hub;
class Notifier;

struct AppState {
    std::shared_ptr<ServerConfig const> config;
    std::shared_ptr<Database> db;
    std::shared_ptr<Hub> hub;

    // The hub as the lower layers see it.
    Notifier& notifier() const;
};

} // namespace velmora
