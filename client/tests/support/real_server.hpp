/*
 * Starts the server binary in the constructor and returns only once the server has reported the
 * address it listens on, so a finished Server can be used at once. The port is read back from that
 * line, because binding to port 0 leaves the choice to the system. A start that fails throws with
 * the output collected so far.
 */
#pragma once
// The real velmora-server with a first administrator, on an OS-chosen
// loopback port and a temporary data folder, for tests that talk to it.

#include "velmora/test_support/child_process.hpp"
#include "velmora/test_support/temp_dir.hpp"

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

namespace velmora::test {

inline constexpr char admin_email[] = "admin@clinic.test";
inline constexpr char admin_password[] = "correct horse battery";

class Server {
public:
    Server()
    {
        ProcessOptions options;
        options.args = { "--data-dir", m_data.path().string(), "--bind", "127.0.0.1:0", "--bootstrap-admin-email", admin_email,
            "--bootstrap-admin-password", admin_password };
        options.env = { { "VELMORA_WORKER_THREADS", "2" } };
        m_process = ChildProcess::start(VELMORA_SERVER_BINARY, options);
        if (!m_process->wait_for_stdout("server listening", std::chrono::seconds(20)))
            throw std::runtime_error("the server did not start: " + m_process->stdout_text() + m_process->stderr_text());
        std::smatch match;
        auto const output = m_process->stdout_text();
        if (!std::regex_search(output, match, std::regex(R"(server listening addr=127\.0\.0\.1:(\d+))")))
            throw std::runtime_error("no port in: " + output);
        m_url = "http://127.0.0.1:" + match[1].str();
    }
    std::string const& url() const { return m_url; }

private:
    // Declared before the process: members are destroyed in reverse order, so the process handle
    // goes before its data folder.
    TempDir m_data;
    std::unique_ptr<ChildProcess> m_process;
    std::string m_url;
};

} // namespace velmora::test
