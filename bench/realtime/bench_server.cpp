/*
 * Fills a new database with users and live sessions, then runs the server binary as a child
 * process on the same directory. Seeding holds its own database handle and drops it on return, so
 * callers seed first and start the server afterwards. The child picks its own port; the
 * constructor learns it by polling the log file that receives the child's output. The destructor
 * ends the child and reaps it.
 */
#include "bench_server.hpp"

#include "auth/session.hpp"
#include "db/data_dir.hpp"
#include "db/database.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::bench {

namespace {

// Unwraps a result or throws, with `what` naming the failed step in front of the error, as in
// "committing: ...".
template<class T>
T must(Result<T> result, char const* what)
{
    if (!result)
        throw std::runtime_error(fmt::format("{}: {}", what, result.error().message()));
    return std::move(result).value();
}

void must(Result<void> result, char const* what)
{
    if (!result)
        throw std::runtime_error(fmt::format("{}: {}", what, result.error().message()));
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

std::vector<BenchUser> seed_users(std::filesystem::path const& data_dir, std::size_t count)
{
    auto db = must(Database::open(database_path(data_dir)), "opening the database");
    auto guard = db->lock();
    auto transaction = must(Transaction::begin(*guard), "beginning");
    std::vector<BenchUser> users;
    for (std::size_t index = 0; index < count; ++index) {
        // The index is zero-padded to twelve digits to keep the UUID shape: index 0 gives an id
        // ending in 000000000001.
        auto id = fmt::format("00000000-0000-4000-8000-{:012}", index + 1);
        must(guard->execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?2, ?3, 'nurse', 'not-a-hash')",
                 id, fmt::format("user{}@bench.test", index + 1), fmt::format("User {}", index + 1)),
            "adding a user");
        auto session = must(create_session(*guard, id, std::nullopt, std::nullopt), "adding a session");
        users.push_back(BenchUser { id, session.token });
    }
    // One transaction spans the whole loop, so users and sessions are committed together, not row
    // by row.
    must(transaction.commit(), "committing");
    return users;
}

ServerUnderTest::ServerUnderTest(std::string const& binary, std::filesystem::path const& data_dir, std::chrono::seconds timeout)
{
    auto log_path = data_dir / "server-output.log";
    auto data_dir_text = data_dir.string();
    std::vector<std::string> arguments { binary, "--data-dir", data_dir_text, "--bind", "127.0.0.1:0" };
    // These pointers refer into the strings of `arguments`, which must stay unchanged until
    // posix_spawn has returned. The array ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added: standard output is opened first, then shared with
    // standard error, so both append at one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ::setenv("NO_COLOR", "1", 1);
    // posix_spawn returns the error number itself, so that value goes to strerror, not errno.
    int failed = posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error(fmt::format("starting {}: {}", binary, std::strerror(failed)));

    constexpr std::string_view listening = "server listening addr=";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto output = read_file(log_path);
        auto at = output.find(listening);
        auto line_end = at == std::string::npos ? std::string::npos : output.find('\n', at);
        if (line_end != std::string::npos) {
            auto address = output.substr(at + listening.size(), line_end - at - listening.size());
            m_port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // A destructor does not run for an object whose constructor throws, so the child has to be
    // killed and reaped here. The log text goes into the message because it may show the cause.
    throw std::runtime_error("the server did not start:\n" + read_file(log_path));
}

ServerUnderTest::~ServerUnderTest()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGINT);
    // 100 tries of 50 ms give the child about five seconds; waitpid with WNOHANG returns 0 while
    // it is still running.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::size_t ServerUnderTest::resident_bytes() const
{
    std::ifstream status(fmt::format("/proc/{}/status", m_pid));
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS: 1234 kB", stoull skips the blanks after the colon and stops at the unit,
        // giving 1234 * 1024 = 1263616.
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024; // reported in kB
    }
    return 0;
}

} // namespace velmora::bench
