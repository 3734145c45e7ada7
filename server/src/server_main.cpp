#include "server_main.hpp"

#include "blob/startup_sweep.hpp"
#include "store/attachments.hpp"
#include "store/enex_import.hpp"
#include "store/note_bodies.hpp"

#include "app_state.hpp"
#include "auth/bootstrap.hpp"
#include "banner.hpp"
#include "config.hpp"
#include "core/blocking.hpp"
#include "core/note_change_pool.hpp"
#include "core/processors.hpp"
#include "core/environment.hpp"
#include "core/os_file.hpp"
#include "core/process_limits.hpp"
#include "core/stop_signals.hpp"
#include "core/failure_report.hpp"
#include "core/thread_slice.hpp"
#include "backup/restore.hpp"
#include "db/data_dir.hpp"
#include "db/data_dir_privacy.hpp"
#include "db/database.hpp"
#include "http/pipeline.hpp"
#include "http/query.hpp"
#include "http/server.hpp"
#include "jobs/import_jobs.hpp"
#include "logging.hpp"
#include "realtime/hub.hpp"
#include "routes/assembly.hpp"
#include "velmora/common/exception_text.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <iostream>
#include <thread>

namespace velmora {

namespace {

// One worker per logical processor the process may run on (a server kept to
// some cores by taskset or a cpuset runs no more workers than it has cores:
// extra ones only hand requests to each other) unless VELMORA_WORKER_THREADS
// says otherwise.
unsigned worker_thread_count()
{
    if (auto text = process_environment("VELMORA_WORKER_THREADS")) {
        if (auto count = parse_int64(*text); count && *count > 0 && *count <= 1024)
            return static_cast<unsigned>(*count);
    }
    return static_cast<unsigned>(usable_processors());
}

// How many shared readers one caller may hold at once. Two let a client's
// first reads overlap; but with one network thread (one processor) two
// long reads of one caller are two busy threads against each other user's
// one, and his burst of list reads doubles everyone else's wait.
std::size_t reads_per_caller(unsigned network_threads)
{
    return network_threads <= 1 ? 1 : ReadTurns::default_per_caller;
}

// A caller alone may use every shared reader but one, which stays free for
// the next caller; with one network thread, still one.
std::size_t reads_of_a_lone_caller(unsigned network_threads)
{
    return network_threads <= 1 ? 1 : DatabaseOptions {}.readers - 1;
}

// A time limit from the environment in milliseconds, for tests and for
// troubleshooting a difficult network; the default when unset or invalid.
std::chrono::milliseconds limit_from_environment(char const* variable, std::chrono::milliseconds fallback)
{
    if (auto text = process_environment(variable)) {
        if (auto value = parse_int64(*text); value && *value > 0)
            return std::chrono::milliseconds(*value);
    }
    return fallback;
}

// Descriptors kept back from WebSockets, for HTTP connections (sign-in
// above all), the database, uploads and logs: a quarter of the limit, and
// never fewer than this.
constexpr std::size_t least_descriptor_reserve = 256;

// Raises the soft descriptor limit to the hard one (a default soft limit of
// 1,024 is used up by a few hundred sockets) and gives the realtime limits
// what is left after the reserve. Logged, so an operator sees the figures.
RealtimeLimits realtime_limits_for_descriptors()
{
    RealtimeLimits limits;
    limits.idle = limit_from_environment("VELMORA_REALTIME_IDLE_TIMEOUT_MS", limits.idle);
    // For tests that need a flood of chat (a client that stops reading), as the time limits above.
    if (auto text = process_environment("VELMORA_CHAT_SENDS_PER_SECOND")) {
        if (auto value = parse_int64(*text); value && *value > 0) {
            limits.chat_per_second = static_cast<double>(*value);
            limits.chat_burst = 2.0 * static_cast<double>(*value);
        }
    }
    auto limit = raise_descriptor_limit();
    if (!limit)
        return limits;
    auto const descriptors = static_cast<std::size_t>(limit->now);
    auto const reserve = std::max(least_descriptor_reserve, descriptors / 4);
    limits.total = descriptors > reserve ? descriptors - reserve : 0;
    log::info(log::server_target, limit->before == limit->now ? "descriptor limit" : "descriptor limit raised",
        { log::display("from", std::to_string(limit->before)), log::display("to", std::to_string(limit->now)),
            log::display("websockets", std::to_string(limits.total)) });
    return limits;
}

ConnectionLimits connection_limits_from_environment()
{
    ConnectionLimits limits;
    limits.request_head = limit_from_environment("VELMORA_REQUEST_HEAD_TIMEOUT_MS", limits.request_head);
    limits.idle = limit_from_environment("VELMORA_IDLE_TIMEOUT_MS", limits.idle);
    limits.transfer_stall = limit_from_environment("VELMORA_TRANSFER_STALL_TIMEOUT_MS", limits.transfer_stall);
    // For benchmarks that play many workstations from one address.
    if (auto text = process_environment("VELMORA_REQUESTS_PER_CLIENT")) {
        if (auto count = parse_int64(*text); count && *count > 0 && *count <= 100'000)
            limits.requests_per_client = static_cast<std::size_t>(*count);
    }
    return limits;
}

struct Runtime {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work { io.get_executor() };
    std::vector<std::thread> workers;

    explicit Runtime(unsigned threads)
        : io(static_cast<int>(threads))
    {
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back([this] { run_worker(); });
    }

    // Every connection catches its own faults; should one still escape a
    // handler, it is logged and the worker goes on serving the others.
    void run_worker()
    {
        // A note read starts and ends here (core/thread_slice.hpp).
        shorten_this_thread_slice();
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
                log::error(log::server_target, "worker caught an escaped exception", { log::text("e", exception_text(std::current_exception())) });
            }
        }
    }
    // Stops the network threads; the context itself stays until the
    // Runtime goes, so work finishing elsewhere can still report to it.
    void stop()
    {
        work.reset();
        io.stop();
        for (auto& worker : workers) {
            if (worker.joinable())
                worker.join();
        }
    }
    ~Runtime() { stop(); }
};

// Patient data must not stay readable by other local users: entries made
// before the server ran (or copied in) lose their group and other bits.
void warn_about_shared_entries(std::filesystem::path const& data_dir)
{
    auto join = [](std::vector<std::string> const& names) {
        std::string joined;
        for (auto const& name : names)
            joined += (joined.empty() ? "" : ",") + name;
        return joined;
    };
    auto repair = repair_data_dir_privacy(data_dir);
    if (!repair.repaired.empty())
        log::warn(log::server_target, "data folder was open to other users; group and other permissions removed",
            { log::display("path", os::path_text(data_dir)), log::display("entries", join(repair.repaired)) });
    if (!repair.failed.empty())
        log::warn(log::server_target, "data folder entries stay open to other users: their permissions could not be changed",
            { log::display("path", os::path_text(data_dir)), log::display("entries", join(repair.failed)) });
}

// Below this much free space on the data folder's disk the server starts
// without taking changes: a commit, a body version or a WAL checkpoint that
// runs out of room mid-way fails, and a backup or an import needs more.
constexpr std::uint64_t mebibyte = 1024 * 1024;
constexpr std::uint64_t min_free_bytes_to_start = 64 * mebibyte;

// std::filesystem::space asks statvfs, or GetDiskFreeSpaceExW on Windows
// (the space this account may use, under any quota).
std::optional<std::uint64_t> free_space(std::filesystem::path const& folder)
{
    std::error_code error;
    auto info = std::filesystem::space(folder, error);
    if (error)
        return std::nullopt;
    return info.available;
}

std::string disk_full_text(std::uint64_t free_bytes)
{
    return fmt::format("the disk holding the data folder has {} MiB free; at least {} MiB are needed: free some space and start again",
        free_bytes / mebibyte, min_free_bytes_to_start / mebibyte);
}

// Runs the start-up sequence and serves; returns a failure for the report.
std::optional<StartupFailure> run_server(Runtime& runtime, ServerConfig config)
{
    // TLS is all or nothing, and checked before anything is written.
    std::shared_ptr<asio::ssl::context> tls;
    if (config.tls_cert.has_value() != config.tls_key.has_value())
        return StartupFailure { "TLS needs both --tls-cert and --tls-key (only one was given)", {} };
    if (config.tls_cert) {
        auto loaded = load_tls_context(os::path_text(*config.tls_cert), os::path_text(*config.tls_key));
        if (!loaded)
            return StartupFailure { loaded.error(), {} };
        tls = *loaded;
    }

    // A first administrator nobody could sign in as is refused before anything is written.
    std::optional<BootstrapCredentials> bootstrap;
    if (config.bootstrap_admin_email && config.bootstrap_admin_password) {
        auto credentials = validate_bootstrap_credentials(*config.bootstrap_admin_email, *config.bootstrap_admin_password);
        if (!credentials)
            return StartupFailure { credentials.error(), {} };
        bootstrap = std::move(*credentials);
    }

    if (auto layout = data_dir_layout(config.data_dir); !layout)
        return StartupFailure { layout.error().detail(), {} };

    if (auto failure = log::init(log::settings_from_environment(config.log_file, process_environment)))
        return StartupFailure { *failure, {} };
    if (config.log_file)
        log::info(log::server_target, "log file output enabled", { log::display("log_file", os::path_text(*config.log_file)) });
    log::info(log::server_target, "Velmora server starting",
        { log::text("version", server_version), log::display("data_dir", os::path_text(config.data_dir)), log::display("bind", socket_address_text(config.bind)) });

    warn_about_shared_entries(config.data_dir);

    // A restore that a crash interrupted is finished or undone before the
    // database is opened, so the server never starts on a mix of both.
    if (auto recovered = recover_interrupted_restore(config.data_dir); !recovered)
        return StartupFailure { "recovering an interrupted restore", { recovered.error().message() } };
    if (auto layout = data_dir_layout(config.data_dir); !layout)
        return StartupFailure { layout.error().detail(), {} };

    auto const space = free_space(config.data_dir);
    auto database = Database::open(database_path(config.data_dir));
    if (!database) {
        if (space && *space < min_free_bytes_to_start)
            return StartupFailure { "opening server.db", { database.error().message(), disk_full_text(*space) } };
        return StartupFailure { "opening server.db", { database.error().message() } };
    }
    // Before any request: files a crash left behind that no row can use.
    {
        auto writer = (*database)->lock();
        auto body_paths = store::load_body_paths(*writer);
        if (!body_paths)
            return StartupFailure { "reading note bodies", { body_paths.error().message() } };
        auto blob_paths = store::load_blob_paths(*writer);
        if (!blob_paths)
            return StartupFailure { "reading attachments", { blob_paths.error().message() } };
        blob::sweep_unused_files(config.data_dir, *body_paths, *blob_paths);
        // Best effort: on a full disk the server still starts and serves.
        auto removed = store::remove_empty_interrupted_import_dockets(*writer);
        if (!removed)
            log::warn(log::server_target, "empty dockets of interrupted imports not removed", { log::text("error", removed.error().debug_string()) });
        else if (*removed > 0)
            log::info(log::server_target, "empty dockets of interrupted imports removed", { log::display("count", std::to_string(*removed)) });
    }
    // Measured again after the sweep, which may have freed some.
    if (auto left = free_space(config.data_dir); left && *left < min_free_bytes_to_start) {
        (*database)->stop_writes(WritesStop::DiskFull);
        log::error(log::server_target, "the disk is too full to take changes; serving reads only until space is freed and the server restarted",
            { log::display("free_mib", std::to_string(*left / mebibyte)), log::display("needed_mib", std::to_string(min_free_bytes_to_start / mebibyte)) });
    }

    if (bootstrap) {
        auto outcome = ensure_bootstrap_admin(**database, bootstrap->email, bootstrap->password);
        if (!outcome)
            return StartupFailure { outcome.error().message(), {} };
        if (auto* created = std::get_if<BootstrapCreated>(&*outcome))
            log::info(log::app_state_target, "bootstrap admin created", { log::display("user_id", created->user_id), log::display("email", created->email) });
        else
            log::info(log::app_state_target, "bootstrap admin: existing users found, skipping");
    }

    AppState state {
        std::make_shared<ServerConfig const>(config),
        *database,
        Hub::create(realtime_limits_for_descriptors()),
        std::make_shared<jobs::ImportJobs>(),
    };

    state.read_turns = std::make_shared<ReadTurns>(reads_per_caller(worker_thread_count()), reads_of_a_lone_caller(worker_thread_count()));

    auto pipeline = std::make_shared<Pipeline const>(state, assemble_router(config.enable_web_admin));

    auto server = HttpServer::bind(runtime.io, config.bind, pipeline, tls, connection_limits_from_environment());
    if (!server)
        return StartupFailure { server.error(), {} };
    auto local = (*server)->local_endpoint();
    if (!local)
        return StartupFailure { local.error(), {} };
    log::info(log::server_target, "server listening", { log::display("addr", socket_address_text(*local)) });

    // Ctrl+C is intercepted only from here on; the first one starts the
    // drain and gives the signal back to its default, so a second one kills.
    // Registered just before the banner, so whoever reads the banner (the
    // launcher, the tests) knows a Ctrl+C from then on drains.
    asio::signal_set signals(runtime.io);
    boost::system::error_code signal_error;
    add_stop_signals(signals, signal_error);
    if (signal_error)
        return StartupFailure { "install Ctrl+C handler", { signal_error.message() } };

    std::vector<asio::ip::address_v4> lan;
    if (!local->address().is_loopback())
        lan = lan_ipv4_addresses();
    print_banner(std::cout, *local, config.enable_web_admin, tls != nullptr, lan);
    std::cout.flush();

    HttpServer& http_server = **server;
    signals.async_wait([&signals, &http_server](boost::system::error_code ec, int) {
        if (ec)
            return;
        boost::system::error_code ignored;
        remove_stop_signals(signals, ignored);
        log::info(log::server_target, "shutdown signal received");
        http_server.shutdown();
    });

    std::promise<void> served;
    asio::co_spawn(runtime.io, http_server.serve(), [&served](std::exception_ptr failure) {
        if (failure)
            served.set_exception(failure);
        else
            served.set_value();
    });
    served.get_future().get();
    // Shutdown in order: no network thread runs any more; then blocking and
    // database work still queued finishes while the context it reports to is
    // alive (stopped, so nothing resumes); only then do the database and the
    // context go. Tearing the context down first let a database thread
    // finish its step against a context being destroyed.
    runtime.stop();
    blocking_pool().join();
    note_change_pool().join();
    state.db->finish_work();
    stopped_after_signal();
    return std::nullopt;
}

} // namespace

int server_main(int argc, char** argv)
{
    // Before any thread or file: whatever the server creates is its user's alone.
    make_created_files_private();
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>(worker_thread_count());
    } catch (std::exception const& error) {
        std::cerr << "Failed building the Runtime: " << error.what() << std::endl;
        return 1;
    }

    std::vector<std::string> args(argv, argv + argc);
    auto outcome = parse_server_config(args, process_environment);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        (exit->exit_code == 0 ? std::cout : std::cerr) << exit->output << std::flush;
        return exit->exit_code;
    }

    auto failure = run_server(*runtime, std::move(std::get<ServerConfig>(outcome)));
    runtime.reset();
    if (failure) {
        std::cerr << render_failure_report(*failure) << std::flush;
        return 1;
    }
    return 0;
}

} // namespace velmora
