#pragma once
// Black-box test support: runs a real program of ours with a chosen
// environment and captures its standard output and error. Every wait has a
// timeout, and a process still running when its object goes is killed.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

using namespace std::chrono_literals;

struct CommandResult {
    int exit_code = -1; // -1 when it had to be killed or ended by a signal
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Arguments after the program name.
    std::vector<std::string> args;
    // Extra environment (NO_COLOR=1 is always set so lines can be parsed).
    std::vector<std::pair<std::string, std::string>> env;
    // Remove these variables from the inherited environment.
    std::vector<std::string> unset_env;
};

// A started program in its own process group. Variables named VELMORA_* and
// NO_COLOR never leak in from the developer's shell; only `env` sets them.
class ChildProcess {
public:
    // Throws std::runtime_error when the process cannot be started.
    static std::unique_ptr<ChildProcess> start(std::string const& binary, ProcessOptions const& options);
    ~ChildProcess();

    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    int pid() const { return m_pid; }
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Wait until the stream holds `needle`; false on timeout.
    bool wait_for_stdout(std::string const& needle, std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_stderr(std::string const& needle, std::chrono::milliseconds timeout = 10s) const;

    // Sends `signal_number` unless the process has already been reaped.
    void send_signal(int signal_number);
    // Waits for the end; the exit code (-1 for a signal), or nullopt on timeout.
    // Once it returns a code, both streams have been read to their end.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);
    // Sends `signal_number`, waits, then SIGKILL; returns the exit code (-1 when killed).
    int stop(int signal_number, std::chrono::milliseconds timeout = 20s);

private:
    ChildProcess() = default;
    void join_readers();

    int m_pid = -1;
    std::optional<int> m_exit_code;
    std::thread m_stdout_reader;
    std::thread m_stderr_reader;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::string m_stdout;
    std::string m_stderr;
};

// Runs the program to its end (killed after `timeout`).
CommandResult run_command(std::string const& binary, ProcessOptions const& options, std::chrono::milliseconds timeout = 20s);

} // namespace velmora::test
