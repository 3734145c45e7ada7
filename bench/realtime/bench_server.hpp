#pragma once
// The server under load: a fresh data directory seeded with users and
// sessions, and the velmora-server process started on it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::bench {

struct BenchUser {
    std::string id;
    std::string token;
};

// Creates `count` users, each with a live session, in a new database under `data_dir`.
std::vector<BenchUser> seed_users(std::filesystem::path const& data_dir, std::size_t count);

class ServerUnderTest {
public:
    // Starts `binary` on `data_dir`, listening on 127.0.0.1 with a free port;
    // its output goes to a log file in the data directory. Throws std::runtime_error
    // when it does not report listening within the timeout.
    ServerUnderTest(std::string const& binary, std::filesystem::path const& data_dir, std::chrono::seconds timeout = std::chrono::seconds(20));
    // Ctrl+C, then a kill when it does not end in time.
    ~ServerUnderTest();
    ServerUnderTest(ServerUnderTest const&) = delete;
    ServerUnderTest& operator=(ServerUnderTest const&) = delete;

    unsigned short port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // The process's resident memory (VmRSS) in bytes.
    std::size_t resident_bytes() const;

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

} // namespace velmora::bench
