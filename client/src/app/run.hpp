#pragma once
// The client's start-up and its main loop.

#include "storage/app_dirs.hpp"

#include <filesystem>

namespace velmora {

// Starts the client: resolves and creates the data folder, prints the banner,
// installs the log, then runs the main loop until SIGINT or SIGTERM (0).
// A fatal start-up stop ends the process with status 101.
int run();

namespace app {

// Start-up steps 1 and 2: the data folder, created with missing parents.
// A failure is fatal ("could not resolve app data dir: …", "could not create app data dir: …").
std::filesystem::path prepare_data_dir(storage::AppDirs const& app_dirs);

} // namespace app

} // namespace velmora
