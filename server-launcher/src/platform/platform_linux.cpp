#include "platform/listen_address.hpp"
#include "platform/platform.hpp"

#include "velmora/common/unicode.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36's <sys/pidfd.h> lacks the C linkage block its other headers have.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmora::launcher::platform {

namespace fs = std::filesystem;

std::string os_error_text(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be `buffer`.
    char const* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string path_text(fs::path const& path)
{
    return lossy_utf8(path.native());
}

std::string path_argument(fs::path const& path)
{
    return path.native();
}

fs::path path_from_utf8(std::string_view text)
{
    return fs::path(std::string(text));
}

std::ptrdiff_t read_pipe(UniqueFd const& pipe, char* buffer, std::size_t size)
{
    for (;;) {
        auto count = ::read(pipe.get(), buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        return count;
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

//---- single instance ----

namespace {

bool is_folder(fs::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

fs::path lock_file_path(std::string_view name)
{
    // $XDG_RUNTIME_DIR is private to the user; the shared temporary folder
    // needs the user id in the name and the ownership check below.
    if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute() && is_folder(*runtime))
        return fs::path(*runtime) / (std::string(name) + ".lock");
    std::error_code ignored;
    fs::path temp = fs::temp_directory_path(ignored);
    if (temp.empty())
        temp = "/tmp";
    return temp / (std::string(name) + "-" + std::to_string(::geteuid()) + ".lock");
}

} // namespace

struct SingleInstanceGuard::ShowServer {
    fs::path path;
    UniqueFd listener;
    UniqueFd stop; // an eventfd: written to end the thread
    std::thread thread;

    ~ShowServer()
    {
        if (thread.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(stop.get(), &one, sizeof one);
            thread.join();
        }
        ::unlink(path.c_str());
    }

    void serve(std::function<std::string()> const& on_show)
    {
        for (;;) {
            pollfd fds[2] = { { listener.get(), POLLIN, 0 }, { stop.get(), POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid())
                continue;
            ucred credentials {};
            socklen_t length = sizeof credentials;
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid())
                continue;
            // A copy that connects and says nothing must not hold this thread up.
            timeval limit { 1, 0 };
            ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            char request[16] = {};
            auto count = ::read(peer.get(), request, sizeof request - 1);
            if (count <= 0 || std::string_view(request, static_cast<std::size_t>(count)) != "show\n")
                continue;
            std::string answer = on_show() + "\n";
            (void)::send(peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
};

namespace {

fs::path socket_path(fs::path const& lock_path)
{
    fs::path path = lock_path;
    return path.replace_extension(".sock");
}

std::optional<sockaddr_un> unix_address(fs::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// The holder's socket; nullptr when it cannot be made (a path too long, a
// foreign file in the shared temporary folder): then later copies are not
// answered, and say so.
std::unique_ptr<SingleInstanceGuard::ShowServer> make_show_server(fs::path const& lock_path)
{
    auto server = std::make_unique<SingleInstanceGuard::ShowServer>();
    server->path = socket_path(lock_path);
    auto address = unix_address(server->path);
    if (!address)
        return nullptr;
    // A socket left by a copy that was killed: we hold the lock, so it is stale.
    ::unlink(server->path.c_str());
    server->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    server->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!server->listener.valid() || !server->stop.valid()
        || ::bind(server->listener.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0) {
        server->path.clear();
        return nullptr;
    }
    (void)::chmod(server->path.c_str(), 0600);
    if (::listen(server->listener.get(), 4) != 0)
        return nullptr;
    return server;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(UniqueFd lock, std::unique_ptr<ShowServer> server)
    : m_lock(std::move(lock))
    , m_server(std::move(server))
{
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept = default;

SingleInstanceGuard::~SingleInstanceGuard()
{
    // The socket goes while the lock is still held, so it never removes a
    // newer holder's socket.
    m_server.reset();
}

void SingleInstanceGuard::serve_show_requests(std::function<std::string()> on_show)
{
    if (!m_server || m_server->thread.joinable())
        return;
    auto* server = m_server.get();
    server->thread = std::thread([server, on_show = std::move(on_show)] { server->serve(on_show); });
}

Result<std::optional<SingleInstanceGuard>> SingleInstanceGuard::acquire(std::string_view name)
{
    fs::path path = lock_file_path(name);
    // O_NOFOLLOW: a link planted in the shared temporary folder must not
    // make us create or lock a file elsewhere.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return "open " + path_text(path) + ": " + os_error_text(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return "stat " + path_text(path) + ": " + os_error_text(errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return "lock file " + path_text(path) + " belongs to someone else";
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return std::optional<SingleInstanceGuard> {};
        return "lock " + path_text(path) + ": " + os_error_text(errno);
    }
    return std::optional<SingleInstanceGuard>(SingleInstanceGuard(std::move(fd), make_show_server(path)));
}

std::optional<std::string> ask_running_copy_to_show(std::string_view name, std::chrono::milliseconds limit)
{
    auto address = unix_address(socket_path(lock_file_path(name)));
    if (!address)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The holder may have taken the lock a moment ago and not yet be listening.
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid())
            return std::nullopt;
        if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) == 0) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            timeval wait { static_cast<time_t>(std::max<long long>(left.count(), 100'000) / 1'000'000),
                static_cast<suseconds_t>(std::max<long long>(left.count(), 100'000) % 1'000'000) };
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            constexpr std::string_view request = "show\n";
            if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                return std::nullopt;
            std::string answer;
            char buffer[128];
            while (answer.find('\n') == std::string::npos && answer.size() < 1024) {
                auto count = ::read(fd.get(), buffer, sizeof buffer);
                if (count <= 0)
                    return std::nullopt;
                answer.append(buffer, static_cast<std::size_t>(count));
            }
            return answer.substr(0, answer.find('\n'));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

//---- folders and environment ----

std::optional<std::string> environment_variable(char const* name)
{
    char const* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

namespace {

std::optional<fs::path> home_folder()
{
    if (auto home = environment_variable("HOME"); home && fs::path(*home).is_absolute())
        return fs::path(*home);
    std::array<char, 4096> buffer {};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr
        && fs::path(found->pw_dir).is_absolute())
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// The XDG base-directory rule: the variable when it holds an absolute path,
// otherwise the fallback under the home folder.
std::optional<fs::path> xdg_folder(char const* variable, fs::path const& under_home)
{
    if (auto value = environment_variable(variable); value && fs::path(*value).is_absolute())
        return fs::path(*value);
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / under_home;
}

} // namespace

std::optional<fs::path> settings_folder()
{
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> user_data_folder()
{
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> desktop_folder()
{
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    // user-dirs.dirs holds shell assignments such as XDG_DESKTOP_DIR="$HOME/Desktop".
    if (auto config = settings_folder()) {
        std::ifstream dirs(*config / "user-dirs.dirs");
        std::string line;
        constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
        while (std::getline(dirs, line)) {
            if (!line.starts_with(key) || !line.ends_with('"'))
                continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.starts_with("$HOME/"))
                return *home / value.substr(6);
            if (fs::path(value).is_absolute())
                return fs::path(value);
        }
    }
    return *home / "Desktop";
}

Result<fs::path> current_exe()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return os_error_text(error.value());
    return path;
}

Result<void> create_private_directories(fs::path const& path)
{
    fs::path so_far;
    for (auto const& component : path) {
        so_far /= component;
        if (component == so_far.root_path() || component.empty())
            continue;
        if (::mkdir(so_far.c_str(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return os_error_text(errno);
        if (!is_folder(so_far))
            return os_error_text(ENOTDIR);
    }
    return {};
}

//---- processes ----

ChildProcess::~ChildProcess() = default;

void ChildProcess::request_stop()
{
    (void)::pidfd_send_signal(m_handle.get(), SIGINT, nullptr, 0);
}

void ChildProcess::kill()
{
    (void)::pidfd_send_signal(m_handle.get(), SIGKILL, nullptr, 0);
}

Result<std::variant<ChildProcess::Running, ChildProcess::Exited>> ChildProcess::check_exit()
{
    siginfo_t info {};
    while (::waitid(P_PIDFD, static_cast<id_t>(m_handle.get()), &info, WEXITED | WNOHANG) != 0) {
        if (errno != EINTR)
            return os_error_text(errno);
    }
    if (info.si_pid == 0)
        return Running {};
    if (info.si_code == CLD_EXITED)
        return Exited { info.si_status };
    // Killed or dumped: the shell's convention, so a signal never looks like
    // an unknown code (-1).
    return Exited { 128 + info.si_status };
}

Result<std::optional<ChildProcess::Exited>> ChildProcess::wait_exit(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto status = TRY(check_exit());
        if (auto const* exited = std::get_if<Exited>(&status))
            return std::optional<Exited>(*exited);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::optional<Exited> {};
        // The pidfd becomes readable when the process ends.
        pollfd poll_fd { m_handle.get(), POLLIN, 0 };
        (void)::poll(&poll_fd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    }
}

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error_text(errno);
    return Pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// Runs in the child between fork and exec: async-signal-safe calls only.
// On failure the errno goes back through `report` and the child ends.
[[noreturn]] void exec_child(char const* program, char* const* argv, int out_fd, int err_fd, int report, pid_t parent, Lifetime lifetime)
{
    auto fail = [report] {
        int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    };
    if (lifetime == Lifetime::TiedToLauncher) {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            fail();
        // The launcher may have ended before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
    }
    if (out_fd >= 0 && (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0))
        fail();
    // Nothing else crosses over: not the single-instance lock, not the X11
    // connection, not a descriptor some library forgot to mark close-on-exec.
    // Marked rather than closed, so `report` still works until exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        fail();
    // Signal dispositions and the mask the launcher runs with (it blocks the
    // signals that end it, an ignored SIGINT from a background shell) must
    // not reach the server.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        (void)::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, environ);
    fail();
}

} // namespace

Result<SpawnedChild> spawn(fs::path const& program, std::vector<std::string> const& args, Output output, Lifetime lifetime)
{
    std::optional<Pipe> out;
    std::optional<Pipe> err;
    if (output == Output::Capture) {
        out = TRY(make_pipe());
        err = TRY(make_pipe());
    }
    // Tells the parent why exec failed; closes unread when exec succeeds.
    Pipe report = TRY(make_pipe());

    std::vector<char*> argv;
    std::string program_text = program.native();
    argv.push_back(program_text.data());
    std::vector<std::string> arg_copies = args;
    for (auto& arg : arg_copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return os_error_text(errno);
    if (pid == 0)
        exec_child(program_text.c_str(), argv.data(), out ? out->write.get() : -1, err ? err->write.get() : -1, report.write.get(), parent, lifetime);

    report.write = UniqueFd();
    int exec_error = 0;
    ssize_t got = 0;
    do
        got = ::read(report.read.get(), &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        ::waitpid(pid, nullptr, 0);
        return os_error_text(exec_error);
    }

    // The child cannot have been reaped yet (only we reap it), so this pidfd
    // refers to it even if it has already exited. pidfds are close-on-exec.
    UniqueFd handle(::pidfd_open(pid, 0));
    if (!handle.valid()) {
        int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return os_error_text(error);
    }

    SpawnedChild child;
    child.process = std::make_unique<ChildProcess>(static_cast<std::uint32_t>(pid), std::move(handle));
    if (out) {
        // Our copies of the write ends go with `out` and `err`, or the readers never see the end.
        child.stdout_read = std::move(out->read);
        child.stderr_read = std::move(err->read);
    }
    return child;
}

Result<void> open_folder(fs::path const& folder)
{
    // Absolute, so that a data folder named "-x" reaches xdg-open as a path
    // and not as an option.
    std::error_code ignored;
    fs::path absolute = fs::absolute(folder, ignored);
    if (absolute.empty())
        absolute = folder;
    auto child = TRY(spawn("/usr/bin/xdg-open", { absolute.native() }, Output::Inherit));
    // Not waited for by the window; a detached thread reaps it so it does not stay a zombie.
    std::thread([process = std::move(child.process)] { (void)process->wait_exit(std::chrono::hours(24 * 365)); }).detach();
    return {};
}

} // namespace velmora::launcher::platform

namespace velmora::launcher::platform {

namespace {

// A local address answers at once; the limit only guards an address that is
// not on this machine, where the server will fail on its own.
constexpr int connect_limit_ms = 300;

bool accepts_connections(ParsedAddress const& parsed)
{
    UniqueFd fd(::socket(parsed.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&parsed.address), static_cast<socklen_t>(parsed.length)) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd poll_fd { fd.get(), POLLOUT, 0 };
    if (::poll(&poll_fd, 1, connect_limit_ms) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Socket inodes listening on `port`, from the kernel's TCP tables.
std::vector<std::string> listening_inodes(unsigned port)
{
    std::vector<std::string> inodes;
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    for (char const* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line); // header
        while (std::getline(file, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == port_hex)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    return inodes;
}

} // namespace

std::optional<Listener> find_listener(std::string const& bind)
{
    auto parsed = parse_bind(bind);
    if (!parsed || !accepts_connections(*parsed))
        return std::nullopt;
    Listener listener;
    auto inodes = listening_inodes(parsed->port);
    std::error_code error;
    // Only this user's processes show their descriptors; others are skipped.
    for (auto const& process : fs::directory_iterator("/proc", error)) {
        std::string pid = process.path().filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fd_error;
        for (auto const& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
            std::error_code link_error;
            auto target = fs::read_symlink(fd.path(), link_error).native();
            if (link_error || std::find(inodes.begin(), inodes.end(), target) == inodes.end())
                continue;
            listener.pid = static_cast<std::uint32_t>(std::stoul(pid));
            std::ifstream comm(process.path() / "comm");
            std::getline(comm, listener.name);
            return listener;
        }
    }
    return listener;
}

} // namespace velmora::launcher::platform

namespace velmora::launcher::platform {

namespace {

sigset_t end_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&set, signal);
    return set;
}

} // namespace

EndSignals::EndSignals()
{
    sigset_t set = end_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signals = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
    m_stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
}

EndSignals::~EndSignals()
{
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(m_stop.get(), &one, sizeof one);
        m_thread.join();
    }
}

void EndSignals::watch(std::function<void(int)> on_signal)
{
    if (!m_signals.valid() || !m_stop.valid() || m_thread.joinable())
        return;
    m_thread = std::thread([this, on_signal = std::move(on_signal)] {
        for (;;) {
            pollfd fds[2] = { { m_signals.get(), POLLIN, 0 }, { m_stop.get(), POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            signalfd_siginfo info {};
            if (::read(m_signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                on_signal(static_cast<int>(info.ssi_signo));
        }
    });
}

} // namespace velmora::launcher::platform
