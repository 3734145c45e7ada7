#include "app/run.hpp"

#include "dispatch/client_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging/console_logger.hpp"
#include "logging/panic.hpp"
#include "platform/launcher.hpp"
#include "platform/main_thread.hpp"
#include "platform/write_all.hpp"
#include "system_log/file_logger.hpp"
#include "text/quoted.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace velmora {

namespace app {

std::filesystem::path prepare_data_dir(storage::AppDirs const& app_dirs)
{
    auto folder = app_dirs.data_dir();
    if (!folder)
        logging::fatal("could not resolve app data dir: " + folder.error().debug());
    std::error_code failure;
    // 0777 less the umask, as std::filesystem creates folders.
    std::filesystem::create_directories(*folder, failure);
    if (failure)
        logging::fatal("could not create app data dir: " + error::AppError::io(failure).debug());
    return *folder;
}

namespace {

// Where the log is, for whoever started the client from a terminal: first
// on standard error, then the same on standard output.
void print_banner(std::filesystem::path const& log_path, std::filesystem::path const& data_dir)
{
    auto const banner = fmt::format("==> VELMORA LOG FILE: {}\n==> VELMORA APP DATA DIR: {}\n", log_path.native(), data_dir.native());
    platform::write_all(STDERR_FILENO, banner);
    platform::write_all(STDOUT_FILENO, banner);
}

// Lets tools find the log without knowing the locator's rules. A failure is ignored.
void write_log_path_note(std::filesystem::path const& data_dir, std::filesystem::path const& log_path)
{
    std::ofstream out(data_dir / ".log_path.txt", std::ios::binary | std::ios::trunc);
    out << log_path.native() << '\n';
}

std::optional<std::string> environment_variable(char const* name)
{
    char const* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

} // namespace app

int run()
{
    logging::install_terminate_handler();
    // Before anything else, so that SIGTERM during start-up still ends the
    // loop in order instead of killing the process.
    platform::MainThread main_thread;
    main_thread.quit_on_termination_signals();
    storage::SystemAppDirs app_dirs;
    auto const data_dir = app::prepare_data_dir(app_dirs);
    auto const log_path = data_dir / system_log::log_file_name;
    app::print_banner(log_path, data_dir);
    app::write_log_path_note(data_dir, log_path);
    auto& facade = logging::Facade::global();
    system_log::install(facade, data_dir);
    // Takes effect only when the file log could not be installed.
    logging::install_console_logger(facade, app::environment_variable(logging::filter_variable));
    VELMORA_LOG(logging::Level::Info, logging::targets::lib, "velmora client starting up; app_data_dir={}", text::quoted_path(data_dir));

    platform::DesktopLauncher launcher;
    dispatch::Services services { app_dirs, launcher, std::chrono::system_clock::now };
    // The window's bridge hands the page's calls to this dispatcher once the window exists.
    dispatch::Dispatcher dispatcher(dispatch::client_commands(), services, main_thread);
    main_thread.run();
    return 0;
}

} // namespace velmora
