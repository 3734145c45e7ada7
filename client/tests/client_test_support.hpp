#pragma once
// Helpers of the client's tests: file reading, the binaries under test, and
// calling the dispatcher in-process with the main loop running.

#include "dispatch/dispatcher.hpp"
#include "platform/main_thread.hpp"
#include "logging/line_format.hpp"

#include "velmora/test_support/child_process.hpp"
#include "velmora/test_support/files.hpp"
#include "velmora/test_support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

inline std::string client_binary() { return VELMORA_CLIENT_BINARY; }
inline std::string invoke_binary() { return VELMORA_INVOKE_BINARY; }

// A log line's shape: time, two blanks, padded level in brackets, target, " - ".
inline std::regex const& log_line_pattern()
{
    static std::regex const pattern(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  \[(ERROR|WARN |INFO |DEBUG|TRACE)\] \S+ - .*$)");
    return pattern;
}

// 2026-03-01T08:15:02.045Z.
inline std::chrono::system_clock::time_point fixed_time()
{
    using namespace std::chrono;
    return sys_days(year(2026) / March / 1) + hours(8) + minutes(15) + seconds(2) + milliseconds(45);
}

// The environment that points the client's data folder into `home`:
// XDG_DATA_HOME wins. The window goes to `display` (none: no display at all).
inline ProcessOptions client_environment(std::filesystem::path const& home, std::vector<std::string> args = {}, std::string const& display = {})
{
    ProcessOptions options;
    options.args = std::move(args);
    options.env = { { "HOME", home.string() }, { "XDG_DATA_HOME", (home / "data").string() }, { "XDG_CACHE_HOME", (home / "cache").string() } };
    if (display.empty()) {
        options.unset_env = { "DISPLAY", "WAYLAND_DISPLAY" };
    } else {
        options.env.emplace_back("DISPLAY", display);
        options.env.emplace_back("GDK_BACKEND", "x11");
        options.unset_env = { "WAYLAND_DISPLAY" };
    }
    return options;
}

// Runs the main loop until `count` replies have arrived or `timeout` passed;
// each call is posted as the main window's page would make it.
class DispatchRun {
public:
    explicit DispatchRun(platform::MainThread& main_thread)
        : m_main_thread(main_thread)
    {
    }

    struct Received {
        dispatch::Answer answer;
        std::thread::id thread;
        bool handled = true;
    };

    // Posts one call; `handled` is false when the dispatcher did not know the name.
    // `attached`: raw content beside the arguments.
    void call(dispatch::Dispatcher& dispatcher, std::string name, std::string arguments, dispatch::CallOrigin origin = dispatch::main_page_origin(),
        std::optional<std::string> attached = std::nullopt)
    {
        auto slot = m_expected++;
        m_received.emplace_back();
        m_main_thread.post([this, &dispatcher, slot, name = std::move(name), arguments = std::move(arguments), origin = std::move(origin),
                               attached = std::move(attached)]() mutable {
            auto const attached_view = attached ? std::optional<std::string_view>(*attached) : std::nullopt;
            bool handled = dispatcher.dispatch(origin, name, std::move(arguments), [this, slot](dispatch::Answer answer) {
                m_received[slot] = Received { std::move(answer), std::this_thread::get_id() };
                if (++m_arrived == m_expected)
                    m_main_thread.quit();
            }, attached_view);
            if (!handled) {
                m_received[slot] = Received { dispatch::Answer::failed(""), std::this_thread::get_id(), false };
                if (++m_arrived == m_expected)
                    m_main_thread.quit();
            }
        });
    }

    // Runs the loop until every call posted so far is answered; false on timeout.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::mutex lock;
        std::condition_variable stop;
        bool finished = false;
        bool timed_out = false;
        std::thread watchdog([&] {
            std::unique_lock guard(lock);
            if (!stop.wait_for(guard, timeout, [&] { return finished; })) {
                timed_out = true;
                m_main_thread.quit();
            }
        });
        m_main_thread.run();
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        stop.notify_all();
        watchdog.join();
        return !timed_out && m_arrived == m_expected;
    }

    std::optional<Received> const& received(std::size_t index) const { return m_received.at(index); }

private:
    platform::MainThread& m_main_thread;
    std::size_t m_expected = 0;
    std::size_t m_arrived = 0;
    std::vector<std::optional<Received>> m_received;
};

} // namespace velmora::test
