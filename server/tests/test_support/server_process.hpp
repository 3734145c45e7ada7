#pragma once
// Black-box test support: runs the real velmora-server binary on a fresh
// data directory and talks HTTP to it. Every wait has a timeout, and the
// process is always stopped (SIGINT, then SIGKILL) when the object goes away.

#include "velmora/test_support/child_process.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

using namespace std::chrono_literals;

// Runs the binary to its end (killed after `timeout`).
CommandResult run_server_command(ProcessOptions const& options, std::chrono::milliseconds timeout = 20s);

struct ServerOptions {
    std::vector<std::string> extra_args;
    std::vector<std::pair<std::string, std::string>> env;
    // Default: a fresh temporary directory, removed afterwards.
    std::optional<std::filesystem::path> data_dir;
    std::string bind = "127.0.0.1:0";
};

class ServerProcess {
public:
    using Options = ServerOptions;

    // Starts the server and waits (up to `timeout`) for "server listening";
    // throws std::runtime_error with the output so far when it does not come.
    static std::unique_ptr<ServerProcess> start(ServerOptions options, std::chrono::milliseconds timeout = 20s);
    static std::unique_ptr<ServerProcess> start() { return start(ServerOptions {}); }
    ~ServerProcess();

    unsigned short port() const { return m_port; }
    std::filesystem::path const& data_dir() const { return m_data_dir; }
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits until stdout holds `needle`; false on timeout.
    bool wait_for_output(std::string const& needle, std::chrono::milliseconds timeout = 10s) const;

    // Sends SIGINT (Ctrl+C).
    void interrupt();
    // Waits for the process to end; the exit code, or nullopt on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);
    // SIGINT, wait, then SIGKILL; returns the exit code (-1 when killed).
    int stop(std::chrono::milliseconds timeout = 20s);

    int pid() const { return m_process->pid(); }

private:
    ServerProcess() = default;

    std::unique_ptr<ChildProcess> m_process;
    unsigned short m_port = 0;
    std::filesystem::path m_data_dir;
    bool m_owns_data_dir = false;
};

struct HttpResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, in order
    std::string body;

    // The first header `name` (lower case), or nullopt.
    std::optional<std::string> header(std::string const& name) const;
};

struct HttpRequestOptions {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout = 10s;
};

// One request on a new connection to 127.0.0.1:port; throws on I/O failure or timeout.
HttpResponse http_request(unsigned short port, HttpRequestOptions const& options);
inline HttpResponse http_get(unsigned short port, std::string target, std::vector<std::pair<std::string, std::string>> headers = {})
{
    return http_request(port, { "GET", std::move(target), {}, std::move(headers) });
}
inline HttpResponse http_post_json(unsigned short port, std::string target, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    headers.emplace_back("content-type", "application/json");
    return http_request(port, { "POST", std::move(target), std::move(body), std::move(headers) });
}

// The path of the binary under test.
std::string server_binary();

// A memory field of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes; throws
// when the process or the field is not there.
std::size_t process_memory(int pid, std::string const& field);

} // namespace velmora::test
