#pragma once
// The client's start-up and its main loop.

#include "dispatch/command.hpp"
#include "platform/platform.hpp"
#include "shell/app_config.hpp"
#include "shell/packed_files.hpp"
#include "storage/app_dirs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace velmora {

// What the program is built from: the window backend and the packed page.
// Tests start the same road with a fixture page, recorders and a command of
// their own; the program itself passes the backend and its interface only.
struct RunSetup {
    platform::Backend& backend;
    shell::PackedFiles const& packed;
    // Default: the desktop's own launcher.
    platform::Launcher* launcher = nullptr;
    // Added after the eleven; test programs only.
    std::vector<dispatch::Command> extra_commands;
    // The PDF command's browser list and bounds; test programs only.
    std::optional<pdf::PdfOptions> pdf_options;
};

// Starts the client: resolves and creates the data folder, prints the banner,
// installs the log, registers the shell services and the dispatcher, builds
// the configuration, opens the window and runs the loop until the window
// closes or SIGINT/SIGTERM (0). A fatal start-up stop ends the process with
// status 101.
int run(RunSetup setup);

namespace app {

// Start-up steps 1 and 2: the data folder, created with missing parents.
// A failure is fatal ("could not resolve app data dir: …", "could not create app data dir: …").
std::filesystem::path prepare_data_dir(storage::AppDirs const& app_dirs);

// Start-up step 11: `build` runs on a thread of its own with an 8 MiB stack
// while the calling thread waits. A thread that cannot be made is fatal
// ("unable to create thread with 8MiB stack: …"); a failed build writes
// "velmora: the generated configuration failed during creation: …" to
// standard error and ends the process with status 101.
shell::AppConfig build_config_on_large_stack(std::function<Result<shell::AppConfig, std::string>()> const& build);

} // namespace app

} // namespace velmora
