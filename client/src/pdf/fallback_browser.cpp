/*
 * Prints an HTML page to PDF by running an installed browser. fallback_headless_browser picks a
 * candidate, prepares the work files, has browser_process::run start the browser and wait for it,
 * then checks the outcome in order: launch, time limit, exit status and the first bytes of the
 * output. Only after these checks is the output moved over dest. The steps that depend on the
 * system sit in browser_process, whose POSIX forms are here. The browser gets a process group of
 * its own, which is killed as one before run returns.
 */
#include "pdf/fallback_browser.hpp"
#include "pdf/browser_process.hpp"

#include "pdf/file_urls.hpp"
#include "pdf/temp_items.hpp"
#include "text/os_error.hpp"
#include "text/quoted.hpp"

#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#ifndef _WIN32
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; run passes it on, so the browser inherits the
// client's environment.
extern char** environ;
#endif

namespace velmora::pdf {

// The order is the order of preference, since the first candidate that exists is taken. The list
// is built on the first call and lives until the process ends, so references to it, and the view
// of its message, stay valid.
BrowserList const& linux_browsers()
{
    static BrowserList const list {
        { "/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
            "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge", "/usr/bin/brave-browser", "/snap/bin/chromium" },
        "Native Linux PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.",
    };
    return list;
}

BrowserList const& windows_browsers()
{
    static BrowserList const list {
        { "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
            "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe" },
        "Native Windows PDF rendering failed and no Edge/Chrome was found as a fallback. Try the HTML export.",
    };
    return list;
}

BrowserList const& macos_browsers()
{
    static BrowserList const list {
        { "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
            "/Applications/Chromium.app/Contents/MacOS/Chromium", "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
            "/Applications/Arc.app/Contents/MacOS/Arc", "/Applications/Vivaldi.app/Contents/MacOS/Vivaldi",
            "/Applications/Opera.app/Contents/MacOS/Opera", "/Applications/Thorium.app/Contents/MacOS/Thorium" },
        "Native macOS PDF rendering failed and no Chromium-based browser was found as a fallback. Try the HTML export.",
    };
    return list;
}

BrowserList const& platform_browsers()
{
#if defined(_WIN32)
    return windows_browsers();
#elif defined(__APPLE__)
    return macos_browsers();
#else
    // Any system that is neither Windows nor Apple gets the Linux list.
    return linux_browsers();
#endif
}

// Each option and its path form one argument, so a blank in a path needs no quoting here. The
// separate profile folder keeps this run apart from a browser the user already has open on the
// usual profile.
std::vector<std::string> browser_arguments(std::string const& profile_folder, std::string const& print_target, std::string const& page_url, bool no_sandbox)
{
    std::vector<std::string> arguments { "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
        "--user-data-dir=" + profile_folder, "--print-to-pdf=" + print_target, "--no-pdf-header-footer" };
    // Debian's Chromium refuses to start as root without it.
    if (no_sandbox)
        arguments.emplace_back("--no-sandbox");
    arguments.push_back(page_url);
    return arguments;
}

// Exit code 3 with the error output "oops" gives "browser exited with code Some(3); stderr: oops".
std::string exit_message(std::optional<int> exit_code, std::string_view stderr_bytes)
{
    auto const code = exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
    return fmt::format("browser exited with code {}; stderr: {}", code, lossy_utf8(stderr_bytes));
}

std::string timed_out_message(std::chrono::milliseconds limit)
{
    // 120000 ms gives "120 s", while 1500 ms leaves a remainder of 500 and is given as "1500 ms".
    if (limit.count() % 1000 == 0)
        return fmt::format("browser timed out after {} s", limit.count() / 1000);
    return fmt::format("browser timed out after {} ms", limit.count());
}

// The Windows forms of the browser process are in windows/fallback_browser_windows.cpp.
#ifndef _WIN32

namespace browser_process {

namespace {

// Owns both ends of a pipe. An end of -1 is closed or was never opened, so closing twice does
// nothing and the destructor closes just what is left. That covers the early returns in run.
class Pipe {
public:
    Pipe()
    {
        // Close-on-exec keeps these descriptors out of the browser; the copies made by dup2 do not
        // carry the flag and so survive as its output streams.
        if (::pipe2(m_ends.data(), O_CLOEXEC) != 0)
            m_ends = { -1, -1 };
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    bool ok() const { return m_ends[0] >= 0; }
    int read_end() const { return m_ends[0]; }
    int write_end() const { return m_ends[1]; }
    void close_read()
    {
        if (m_ends[0] >= 0)
            ::close(std::exchange(m_ends[0], -1));
    }
    void close_write()
    {
        if (m_ends[1] >= 0)
            ::close(std::exchange(m_ends[1], -1));
    }

private:
    std::array<int, 2> m_ends {};
};

} // namespace

// Starts the browser in a process group of its own, standard input from
// /dev/null, both output streams on pipes drained together (one full pipe
// would stall it), and waits at most `limit`; then the whole group is killed.
// The error is the system's text.
Result<BrowserEnd, std::string> run(std::string const& program, std::vector<std::string> const& arguments, std::chrono::milliseconds limit)
{
    Pipe out;
    Pipe err;
    if (!out.ok() || !err.ok())
        return text::os_error_text(errno);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Reading from /dev/null gives end of file at once, so the browser cannot wait for input from
    // the client's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid, which is what lets the kill below
    // address the group as -child.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited across a spawn; an empty one makes sure that nothing blocked in
    // the calling thread stays blocked in the browser.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal the client ignores would stay ignored in the new program, so these three are put
    // back to their default action.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // The pointers borrow from program and arguments, which outlive the spawn. The list begins
    // with the program itself and must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    int const spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (spawned != 0)
        return text::os_error_text(spawned);
    // The client must give up its own write ends: while one is open, the read ends never report
    // end of file and the loop would run on to the deadline.
    out.close_write();
    err.close_write();

    BrowserEnd end;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::optional<int> status;
    // After the browser itself has ended, helpers that keep the pipes open get a moment, then the group goes.
    std::optional<std::chrono::steady_clock::time_point> linger_until;
    std::array<char, 16384> buffer {};
    // Runs until both streams are closed, the deadline or the linger time passes, or poll fails.
    // Each turn reads at most once from each stream and then checks whether the browser has ended.
    while (out.read_end() >= 0 || err.read_end() >= 0) {
        auto const now = std::chrono::steady_clock::now();
        // Tested before the linger time, so the limit also bounds the wait for helpers.
        if (now >= deadline) {
            end.timed_out = true;
            break;
        }
        if (linger_until && now >= *linger_until)
            break;
        // A closed stream has descriptor -1, which poll skips, leaving its revents at 0.
        std::array<pollfd, 2> watched { pollfd { out.read_end(), POLLIN, 0 }, pollfd { err.read_end(), POLLIN, 0 } };
        auto const wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The wait is capped at 100 ms so that the browser's end is noticed even when the pipes
        // stay silent. With 120000 ms left it waits up to 100, with 40 ms left up to 40.
        int const ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(wait_ms, 100)));
        // An interrupted poll leaves revents at 0, so the turn reads nothing and goes on to the
        // waitpid check.
        if (ready < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // A hang-up also leads to a read, because data may still be waiting in the pipe; the
            // stream is closed once read returns 0 or fails.
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto const count = ::read(watched[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                // Standard output is read only to keep its pipe from filling; its bytes are
                // dropped.
                if (i == 1)
                    end.stderr_bytes.append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                (i == 0 ? out : err).close_read();
            }
        }
        // A child can be reaped only once, so the status is kept and waitpid is not called again
        // after it.
        if (!status) {
            int raw = 0;
            if (::waitpid(child, &raw, WNOHANG) == child) {
                status = raw;
                linger_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
        }
    }
    // Nothing of the browser's group outlives the call.
    ::kill(-child, SIGKILL);
    // The loop can end before the browser was reaped. After SIGKILL a blocking wait collects it,
    // so that no zombie is left behind.
    if (!status) {
        int raw = 0;
        while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
        status = raw;
    }
    // After a timeout the exit code stays empty, as the status may tell only of the kill above.
    if (!end.timed_out) {
        if (WIFEXITED(*status))
            end.exit_code = WEXITSTATUS(*status);
        else
            end.exit_code = std::nullopt;
    }
    return end;
}

bool starts_like_pdf(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[5] = {};
    auto const read = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than five bytes fails on the length alone, before its content is looked at.
    return read == static_cast<ssize_t>(sizeof head) && looks_like_pdf(std::string_view(head, sizeof head));
}

bool exists(std::string const& candidate)
{
    struct stat status {};
    return ::stat(candidate.c_str(), &status) == 0;
}

Result<std::string, ErrorText> page_url(std::filesystem::path const& page)
{
    return posix_file_url(page.native());
}

std::string argument_path(std::filesystem::path const& path)
{
    return path.native();
}

bool needs_no_sandbox()
{
    // The effective user counts, not the one who logged in.
    return ::geteuid() == 0;
}

} // namespace browser_process

#endif

Result<void, error::AppError> fallback_headless_browser(std::string const& html, std::string const& dest, FallbackOptions const& options)
{
    // Points into options.candidates, so no copy is made; the search stops at the first hit, and a
    // later candidate is not tried if this one fails to start.
    std::string const* browser = nullptr;
    for (auto const& candidate : options.candidates) {
        if (browser_process::exists(candidate)) {
            browser = &candidate;
            break;
        }
    }
    if (!browser)
        return error::AppError::other(std::string(options.none_found));

    // Declared in this order so that the profile goes before the page file.
    auto const page = TRY(create_temp_file(temp_folder(), ".tmp", ".html"));
    TRY(write_whole(page.fd(), html));
    // The address needs an absolute path, so a relative temporary folder ends here on POSIX.
    auto const url = browser_process::page_url(page.path());
    if (!url)
        return error::AppError::other("bad temp URL: " + url.error().text);
    auto const profile = TRY(create_temp_folder(temp_folder(), ".tmp"));
    // Being in dest's own folder keeps the later rename within one file system.
    auto result = TRY(create_beside(dest));

    auto const arguments = browser_arguments(browser_process::argument_path(profile.path()), browser_process::argument_path(result.path()), *url,
        browser_process::needs_no_sandbox());
    auto const end = browser_process::run(*browser, arguments, options.time_limit);
    if (!end)
        return error::AppError::other(fmt::format("could not launch {}: {}", text::quoted(*browser), end.error()));
    if (end->timed_out)
        return error::AppError::other(timed_out_message(options.time_limit));
    // An empty exit code compares unequal to 0, so a browser ended by a signal counts as failed
    // too.
    if (end->exit_code != 0)
        return error::AppError::other(exit_message(end->exit_code, end->stderr_bytes));
    // Exit status 0 alone does not prove that anything was printed, so the file's head is checked
    // as well.
    if (!browser_process::starts_like_pdf(result.path()))
        return error::AppError::other("browser ran but did not produce a PDF");
    // Last on purpose: each failure above returns with an existing dest not yet replaced.
    TRY(commit_beside(result, dest));
    return {};
}

} // namespace velmora::pdf
