#pragma once
// Runs the shell host (the real start-up and GTK backend with the fixture
// page) on a private X server with a fresh home, and reads what it reported.

#include "support/xvfb.hpp"

#include "velmora/test_support/child_process.hpp"
#include "velmora/test_support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace velmora::test {

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Polls until `ready()` holds; false after `timeout`.
template<class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The environment of a client under test: its own home and data folder, the
// private display, and no session bus to reach.
inline ProcessOptions window_environment(std::filesystem::path const& home, std::string const& display, std::vector<std::string> args = {})
{
    ProcessOptions options;
    options.args = std::move(args);
    options.env = {
        { "HOME", home.string() },
        { "XDG_DATA_HOME", (home / "data").string() },
        { "XDG_CACHE_HOME", (home / "cache").string() },
        { "XDG_CONFIG_HOME", (home / "config").string() },
        { "DISPLAY", display },
        { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string() },
        { "GDK_BACKEND", "x11" },
    };
    options.unset_env = { "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR" };
    return options;
}

// Drives the private display's pointer and keyboard; true when xdotool succeeded.
inline bool xdotool(XvfbServer const& x_server, std::vector<std::string> args)
{
    ProcessOptions options;
    options.args = std::move(args);
    options.env = { { "DISPLAY", x_server.display() } };
    return run_command("/usr/bin/xdotool", options, std::chrono::seconds(10)).exit_code == 0;
}

class ShellHostRun {
public:
    // `home` is reused across runs when the test wants storage to persist.
    // `extra_env` adds variables (TMPDIR, for one) to the host's environment.
    ShellHostRun(XvfbServer const& x_server, std::filesystem::path home, nlohmann::json setup, std::vector<std::pair<std::string, std::string>> extra_env = {})
        : m_home(std::move(home))
        , m_record_dir(m_home / "record")
    {
        std::filesystem::remove_all(m_record_dir);
        std::filesystem::create_directories(m_record_dir);
        setup["record_dir"] = m_record_dir.string();
        std::ofstream(m_home / "setup.json") << setup.dump();
        auto options = window_environment(m_home, x_server.display(), { (m_home / "setup.json").string() });
        options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
        m_process = ChildProcess::start(VELMORA_SHELL_HOST_BINARY, options);
    }
    ~ShellHostRun() { stop(); }

    std::filesystem::path const& record_dir() const { return m_record_dir; }
    std::filesystem::path data_dir() const { return m_home / "data" / "velmora"; }

    // The page's report; a null json when none came in time.
    nlohmann::json wait_report(std::chrono::milliseconds timeout = std::chrono::seconds(40))
    {
        auto const report = m_record_dir / "report.json";
        if (!wait_until([&] { return std::filesystem::exists(report); }, timeout))
            return nullptr;
        return nlohmann::json::parse(read_text(report));
    }
    // The recorder file's lines.
    std::vector<std::string> recorded(char const* name) const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_text(m_record_dir / name));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // SIGTERM ends the loop in order, as closing the window does.
    int stop()
    {
        if (!m_process)
            return m_exit;
        m_exit = m_process->stop(SIGTERM, std::chrono::seconds(20));
        m_output = m_process->stdout_text() + m_process->stderr_text();
        m_process.reset();
        return m_exit;
    }
    std::string output() const { return m_process ? m_process->stdout_text() + m_process->stderr_text() : m_output; }
    ChildProcess& process() { return *m_process; }

private:
    std::filesystem::path m_home;
    std::filesystem::path m_record_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_exit = -1;
    std::string m_output;
};

} // namespace velmora::test
