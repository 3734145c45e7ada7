#include "platform/platform.hpp"

#include "velmora/common/unicode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36's <sys/pidfd.h> lacks the C linkage block its other headers have.
extern "C" {
#include <sys/pidfd.h>
}

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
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
    return std::optional<SingleInstanceGuard>(SingleInstanceGuard(std::move(fd)));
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

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

Result<SpawnedChild> spawn(fs::path const& program, std::vector<std::string> const& args, Output output)
{
    std::optional<Pipe> out;
    std::optional<Pipe> err;
    SpawnSetup setup;
    if (output == Output::Capture) {
        out = TRY(make_pipe());
        err = TRY(make_pipe());
        // dup2 onto 1 and 2 clears close-on-exec there, so only these two reach the child.
        posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
    }
    // Nothing else crosses over: not the single-instance lock, not the X11
    // connection, not a descriptor some library forgot to mark close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // Signal dispositions the launcher was started with (an ignored SIGINT
    // from a background shell, say) must not reach the server.
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    std::string program_text = program.native();
    argv.push_back(program_text.data());
    std::vector<std::string> arg_copies = args;
    for (auto& arg : arg_copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ); error != 0)
        return os_error_text(error);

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
        // Our copies of the write ends must go, or the readers never see the end.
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
