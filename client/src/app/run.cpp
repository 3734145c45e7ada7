#include "app/run.hpp"
#include "text/path_text.hpp"

#include "dispatch/client_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging/console_logger.hpp"
#include "logging/panic.hpp"
#include "pdf/windows_pdf_shell.hpp"
#include "platform/launcher.hpp"
#include "platform/main_thread.hpp"
#include "platform/write_all.hpp"
#include "shell/bridge_router.hpp"
#include "shell/capability.hpp"
#include "shell/shell_services.hpp"
#include "logging/file_logger.hpp"
#include "text/quoted.hpp"
#include "upload/upload_enex.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <pthread.h>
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

shell::AppConfig build_config_on_large_stack(std::function<Result<shell::AppConfig, std::string>()> const& build)
{
    // Kept from the shell this client was first built on, whose generated
    // configuration needed more than a default thread's stack.
    constexpr std::size_t config_stack_size = 8 * 1024 * 1024;
    struct Job {
        std::function<Result<shell::AppConfig, std::string>()> const& build;
        std::optional<Result<shell::AppConfig, std::string>> built;
    } job { build, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, config_stack_size);
    pthread_t thread {};
    if (error == 0) {
        error = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                auto* job = static_cast<Job*>(data);
                job->built.emplace(job->build());
                return nullptr;
            },
            &job);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0)
        logging::fatal(fmt::format("unable to create thread with 8MiB stack: {}", error::AppError::io(std::error_code(error, std::generic_category())).debug()));
    pthread_join(thread, nullptr);
    if (!job.built->has_value()) {
        platform::write_all(STDERR_FILENO, fmt::format("velmora: the generated configuration failed during creation: {}\n", job.built->error()));
        std::_Exit(logging::panic_exit_status);
    }
    return std::move(*job.built).value();
}

namespace {

// Where the log is, for whoever started the client from a terminal: first
// on standard error, then the same on standard output.
void print_banner(std::filesystem::path const& log_path, std::filesystem::path const& data_dir)
{
    auto const banner = fmt::format("==> VELMORA LOG FILE: {}\n==> VELMORA APP DATA DIR: {}\n", text::path_utf8(log_path), text::path_utf8(data_dir));
    platform::write_all(STDERR_FILENO, banner);
    platform::write_all(STDOUT_FILENO, banner);
}

// Lets tools find the log without knowing the locator's rules. A failure is ignored.
void write_log_path_note(std::filesystem::path const& data_dir, std::filesystem::path const& log_path)
{
    std::ofstream out(data_dir / ".log_path.txt", std::ios::binary | std::ios::trunc);
    out << text::path_utf8(log_path) << '\n';
}

std::optional<std::string> environment_variable(char const* name)
{
    char const* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

} // namespace app

int run(RunSetup setup)
{
    // libcurl's global set-up is not thread-safe: before any thread exists.
    upload::init_http_once();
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

    platform::DesktopLauncher desktop_launcher;
    platform::Launcher& launcher = setup.launcher ? *setup.launcher : desktop_launcher;
    // Step 9: the shell services, in order: opener, dialogs, file system, notifications.
    shell::ShellServices shell_services(launcher, setup.backend.dialogs(), setup.backend.notifier());
    // Step 10: the dispatcher is the only handler of the page's commands.
    auto commands = dispatch::client_commands();
    std::vector<std::string_view> own_commands;
    for (auto const& command : commands)
        own_commands.push_back(command.name);
    for (auto& command : setup.extra_commands) {
        own_commands.push_back(command.name);
        commands.push_back(std::move(command));
    }
    dispatch::Services services { app_dirs, launcher, std::chrono::system_clock::now };
    if (setup.pdf_options)
        services.pdf_options = std::move(*setup.pdf_options);
    // Declared before the dispatcher, so it outlives the PDF tasks the
    // dispatcher waits for; bound once the windows exist.
    pdf::WindowsPdfShell pdf_shell(main_thread);
    services.pdf_shell = &pdf_shell;
    dispatch::Dispatcher dispatcher(std::move(commands), services, main_thread);
    // Step 11.
    auto const config = app::build_config_on_large_stack(shell::build_app_config);
    // Step 12.
    shell::Capability const capability(config.capability, std::move(own_commands));
    shell::BridgeRouter router(capability, dispatcher, shell_services);
    auto const cache_dir = storage::system_cache_dir().value_or(data_dir / "cache");
    auto application = setup.backend.create(platform::PlatformSetup {
        .config = config,
        .packed = setup.packed,
        .main_thread = main_thread,
        .website_data_dir = data_dir / "webkit",
        .website_cache_dir = cache_dir / "webkit",
        .router = router,
        .dialogs = setup.backend.dialogs(),
        .notifier = setup.backend.notifier(),
        .launcher = launcher,
    });
    if (!application)
        logging::fatal("running the application failed: " + error::AppError::other(application.error()).debug());
    pdf_shell.bind((*application)->windows());
    (*application)->run();
    // Jobs posted from now on never run: PDF tasks still waiting on the main
    // thread are answered here, before the dispatcher waits for them.
    pdf_shell.unbind();
    // The window and its view go first, so the page's storage is written out.
    application->reset();
    return 0;
}

} // namespace velmora
