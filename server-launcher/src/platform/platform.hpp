#pragma once
// The operating-system services the launcher needs, behind one small
// interface. The launcher is a Windows program; this is what it asks of
// Windows, with a Linux implementation (platform_linux.cpp) so that it
// builds, runs and is tested here. Nothing in here shows a window except
// show_information_box.

#include "velmora/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace velmora::launcher::platform {

template<class T>
using Result = velmora::Result<T, std::string>;

// "<system message> (os error N)", the one form every launcher message uses.
std::string os_error_text(int code);

// Text of a path for log lines and messages.
std::string path_text(std::filesystem::path const& path);

// A path as one argument of a child's command line: its bytes as they are
// here, UTF-8 on Windows (spawn turns arguments into UTF-16 there).
std::string path_argument(std::filesystem::path const& path);

// A path from UTF-8 text (a settings value, a name written in the code). On
// Windows it is UTF-16: a path made from a narrow string there is read in
// the ANSI code page, so "Données" would become another folder.
std::filesystem::path path_from_utf8(std::string_view text);

#ifdef _WIN32
using NativeHandle = void*; // a HANDLE
inline NativeHandle const no_handle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle no_handle = -1;
#endif

// An owned file descriptor (a HANDLE on Windows), closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(NativeHandle fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd();

    NativeHandle get() const { return m_fd; }
#ifdef _WIN32
    bool valid() const { return m_fd != nullptr && m_fd != reinterpret_cast<void*>(-1); }
#else
    bool valid() const { return m_fd >= 0; }
#endif
    NativeHandle release();

private:
    NativeHandle m_fd = no_handle;
};

// Reads what is there from a pipe, waiting for at least one byte: the count,
// 0 at the end of the stream (the writing end closed), below 0 on an error.
std::ptrdiff_t read_pipe(UniqueFd const& pipe, char* buffer, std::size_t size);

//---- single instance ----

// Held for the whole run: one launcher per signed-in user. On Linux a
// flock() on a per-user lock file in $XDG_RUNTIME_DIR (or a per-user name in
// the temporary folder); the descriptor is close-on-exec, so a child never
// keeps the lock alive after the launcher.
//
// Beside the lock file the holder listens on a Unix socket (same name,
// ".sock"), through which a second copy asks it to show its window. Only
// connections of the same user are served.
class SingleInstanceGuard {
public:
    // nullopt: another copy holds the guard. An error: the guard could not be
    // set up at all.
    static Result<std::optional<SingleInstanceGuard>> acquire(std::string_view name);

    SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
    ~SingleInstanceGuard();

    // Serves show requests of later copies on a thread of its own until the
    // guard goes: `on_show` runs on that thread and its answer (one line of
    // text) goes back to the asking copy. Without a socket (it could not be
    // made) nothing is served.
    void serve_show_requests(std::function<std::string()> on_show);

    struct ShowServer; // the socket and its thread (platform layer)

private:
    SingleInstanceGuard(UniqueFd lock, std::unique_ptr<ShowServer> server);
    UniqueFd m_lock;
    std::unique_ptr<ShowServer> m_server;
};

// Asks the copy that holds the guard `name` to show its window; its answer,
// or nullopt when it could not be reached within `limit`.
std::optional<std::string> ask_running_copy_to_show(std::string_view name, std::chrono::milliseconds limit);

//---- the signals that end the launcher ----

// SIGTERM (a logout, `kill`), SIGINT and SIGHUP. Blocked from construction on
// in the constructing thread and every thread it starts later, so they can
// be taken in order by one watcher instead of ending the process on the
// spot. Construct before any other thread exists.
class EndSignals {
public:
    EndSignals();
    ~EndSignals();
    EndSignals(EndSignals const&) = delete;
    EndSignals& operator=(EndSignals const&) = delete;

    // Calls `on_signal` with the signal number, on a thread of its own, for
    // each of them that arrives until this object goes. On Windows (console
    // events) the process may be ended as soon as `on_signal` returns.
    void watch(std::function<void(int)> on_signal);

private:
    UniqueFd m_signals; // a signalfd
    UniqueFd m_stop;    // an eventfd
    std::thread m_thread;
};

//---- folders and environment ----

// The value of an environment variable; nullopt only when it is unset (an
// empty value is a value).
std::optional<std::string> environment_variable(char const* name);

// Per-user roaming settings (Windows: RoamingAppData; Linux: $XDG_CONFIG_HOME
// or ~/.config). nullopt when it cannot be found. Creates nothing.
std::optional<std::filesystem::path> settings_folder();
// Per-user application data (Windows: RoamingAppData; Linux: $XDG_DATA_HOME
// or ~/.local/share). Creates nothing.
std::optional<std::filesystem::path> user_data_folder();
// The user's desktop (Windows: FOLDERID_Desktop; Linux: XDG_DESKTOP_DIR from
// user-dirs.dirs, else ~/Desktop). Creates nothing.
std::optional<std::filesystem::path> desktop_folder();

// Full path of the running program, or the system error.
Result<std::filesystem::path> current_exe();

// Creates `path` and its missing parents, each readable only by this user
// (0700). An existing folder is left as it is.
Result<void> create_private_directories(std::filesystem::path const& path);

//---- processes ----

// A started child process. Safe against PID reuse: on Linux it holds a pidfd,
// so signals and the exit check always reach this process, also after it
// has been reaped. Not thread-safe by itself; callers serialise.
class ChildProcess {
public:
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    std::uint32_t pid() const { return m_pid; }

    // Asks the process to end as Ctrl+C in its console would (SIGINT here).
    // Errors, such as a process that has already ended, are ignored.
    void request_stop();
    // Ends the process at once (SIGKILL here). Errors are ignored.
    void kill();

    struct Running { };
    struct Exited {
        // The exit status as a signed 32-bit number; on Linux a process
        // ended by signal N reports 128 + N.
        std::int32_t code;
    };
    // Checks without waiting. After it has reported Exited once the process
    // is reaped and further checks report an error.
    Result<std::variant<Running, Exited>> check_exit();

    // Waits up to `limit` for the end (test and shortcut helper).
    Result<std::optional<Exited>> wait_exit(std::chrono::milliseconds limit);

    // Made by spawn(): the process identifier and its handle (a pidfd here).
    ChildProcess(std::uint32_t pid, UniqueFd handle)
        : m_pid(pid)
        , m_handle(std::move(handle))
    {
    }

private:
    std::uint32_t m_pid;
    UniqueFd m_handle;
};

struct SpawnedChild {
    std::unique_ptr<ChildProcess> process;
    UniqueFd stdout_read; // invalid unless captured
    UniqueFd stderr_read;
};

enum class Output { Inherit, Capture };

// Whether the child may outlive the launcher. A tied child (the server) is
// sent SIGTERM by the kernel when the launcher's thread that started it ends,
// however the launcher ends (also by SIGKILL), so no server is ever left
// serving without its window.
enum class Lifetime { Independent, TiedToLauncher };

// Starts `program` (a path, never searched) with `args` one by one, no
// shell. Standard input is inherited; standard output and error are either
// inherited or each captured through a new pipe whose launcher end is
// close-on-exec. The child inherits no other descriptor of the launcher (not
// the single-instance lock, not the pipes of earlier children), no blocked
// signal and no ignored one. The error is the system error text.
Result<SpawnedChild> spawn(std::filesystem::path const& program, std::vector<std::string> const& args, Output output,
    Lifetime lifetime = Lifetime::Independent);

// Who already accepts connections on a listen address ("127.0.0.1:8443",
// "0.0.0.0:8443", "[::1]:8443"; an unspecified address is tried on
// loopback). nullopt: nobody (or the text is no address, which the server
// itself reports). `pid` and `name` are known when the listener is a
// process of this user.
struct Listener {
    std::optional<std::uint32_t> pid;
    std::string name;
};
std::optional<Listener> find_listener(std::string const& bind);

// Opens a folder in the desktop's file manager (Windows: explorer.exe from
// the Windows folder; Linux: /usr/bin/xdg-open), without waiting for it.
Result<void> open_folder(std::filesystem::path const& folder);

//---- message box ----

// The information box with one OK button: on Linux the text also goes to
// standard error, then a small window shows it until it is closed (or at
// once returns when no display is available).
void show_information_box(std::string const& caption, std::string const& text);

} // namespace velmora::launcher::platform
