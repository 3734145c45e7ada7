/*
 * Runs a program with both output streams on pipes and collects what it prints while the test goes
 * on. start forks through spawn and gives each pipe a reader thread; the two threads append to
 * their own string under one shared mutex and wake waiters through one condition variable.
 * wait_exit and stop store the exit code once the process is reaped, then join the readers. A
 * stored code makes later calls return at once and keeps signals from a pid the system may have
 * given to another process.
 */
#include "velmora/test_support/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::test {

namespace {

struct Spawned {
    int pid;
    int out_fd;
    int err_fd;
};

Spawned spawn(std::vector<std::string> const& args, ProcessOptions const& options)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        // The name is compared whole: "PATH=/usr/bin" yields PATH, so unsetting PATH leaves
        // PATHEXT alone.
        auto name = text.substr(0, text.find('='));
        bool removed = std::find(options.unset_env.begin(), options.unset_env.end(), name) != options.unset_env.end();
        bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](auto const& pair) { return pair.first == name; });
        // Variables of our own programs must not leak in from the developer's shell.
        bool own_variable = name.starts_with("VELMORA_") || name == "NO_COLOR";
        if (!removed && !replaced && !own_variable)
            environment.push_back(text);
    }
    environment.push_back("NO_COLOR=1");
    for (auto const& [name, value] : options.env) {
        if (name == "NO_COLOR")
            environment.pop_back();
        environment.push_back(name + "=" + value);
    }

    // Both pointer arrays are built before the fork. Reader threads of another ChildProcess may be
    // running, and a forked child of a threaded program must not allocate, since a lock may have
    // been held at that moment. The pointers borrow from args and environment, which must stay
    // unchanged until execve.
    std::vector<char*> argv;
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // A fresh process group so a test's signal reaches only this program.
        setpgid(0, 0);
        // A signal ignored by the parent stays ignored across execve, which would make a later
        // stop(SIGTERM) run into its timeout.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed execve
        // shows up as exit code 127.
        _exit(127);
    }
    // The parent gives up its write ends, or the readers would never see end of file and
    // join_readers would hang.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return Spawned { pid, out_pipe[0], err_pipe[0] };
}

// Reads all the time, so the program does not block on a full pipe. The lock is taken only for the
// append, not during the blocking read.
void drain_fd(int fd, std::mutex& lock, std::condition_variable& changed, std::string& sink)
{
    char buffer[4096];
    while (true) {
        auto n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard guard(lock);
        sink.append(buffer, static_cast<std::size_t>(n));
        changed.notify_all();
    }
    close(fd);
}

// nullopt means still running and not yet reaped; -1 covers a signal as well as a failed waitpid.
// The status is polled before the deadline is checked, so a zero timeout still looks once.
std::optional<int> wait_pid(int pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        int result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (result < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(std::string const& binary, ProcessOptions const& options)
{
    std::vector<std::string> args { binary };
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::unique_ptr<ChildProcess> process(new ChildProcess());
    auto spawned = spawn(args, options);
    process->m_pid = spawned.pid;
    // The threads keep references to members, so the object must stay at its address until they
    // are joined.
    process->m_stdout_reader = std::thread(drain_fd, spawned.out_fd, std::ref(process->m_lock), std::ref(process->m_changed), std::ref(process->m_stdout));
    process->m_stderr_reader = std::thread(drain_fd, spawned.err_fd, std::ref(process->m_lock), std::ref(process->m_changed), std::ref(process->m_stderr));
    return process;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_exit_code)
        stop(SIGKILL, 5s);
    // Destroying a thread that is still joinable would end the test program.
    join_readers();
}

void ChildProcess::join_readers()
{
    if (m_stdout_reader.joinable())
        m_stdout_reader.join();
    if (m_stderr_reader.joinable())
        m_stderr_reader.join();
}

std::string ChildProcess::stdout_text() const
{
    std::lock_guard guard(m_lock);
    return m_stdout;
}

std::string ChildProcess::stderr_text() const
{
    std::lock_guard guard(m_lock);
    return m_stderr;
}

bool ChildProcess::wait_for_stdout(std::string const& needle, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_lock);
    // The whole text is searched before the first sleep and after each wake-up, so text that came
    // earlier counts, as does a needle split over two reads.
    return m_changed.wait_for(guard, timeout, [&] { return m_stdout.find(needle) != std::string::npos; });
}

bool ChildProcess::wait_for_stderr(std::string const& needle, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] { return m_stderr.find(needle) != std::string::npos; });
}

void ChildProcess::send_signal(int signal_number)
{
    if (m_pid > 0 && !m_exit_code)
        kill(m_pid, signal_number);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout)
{
    if (m_exit_code)
        return m_exit_code;
    auto code = wait_pid(m_pid, timeout);
    if (code) {
        m_exit_code = code;
        // A grandchild holding the pipes open could stall this; our programs start none.
        join_readers();
    }
    return code;
}

int ChildProcess::stop(int signal_number, std::chrono::milliseconds timeout)
{
    if (m_exit_code)
        return *m_exit_code;
    send_signal(signal_number);
    if (auto code = wait_exit(timeout))
        return *code;
    // The timeout left the process unreaped, so the pid is still its own. SIGKILL cannot be
    // caught, which is why this wait has no time limit.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_exit_code = -1;
    join_readers();
    return -1;
}

CommandResult run_command(std::string const& binary, ProcessOptions const& options, std::chrono::milliseconds timeout)
{
    auto process = ChildProcess::start(binary, options);
    CommandResult result;
    auto code = process->wait_exit(timeout);
    // After a timeout the code is -1, and the output read up to the kill is still returned.
    result.exit_code = code ? *code : process->stop(SIGKILL, 5s);
    result.out = process->stdout_text();
    result.err = process->stderr_text();
    return result;
}

} // namespace velmora::test
