#pragma once
// Small helpers shared by the launcher tests: a fresh temporary folder per
// test, environment variables set for one test, waits with a limit, and a
// fake server written as a shell script.

#include "server_process_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::launcher::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-launcher-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    fs::path const& path() const { return m_path; }
    fs::path operator/(fs::path const& child) const { return m_path / child; }

private:
    fs::path m_path;
};

// Sets (or, with nullopt, unsets) a variable and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::optional<std::string> value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        apply(value);
    }
    ~ScopedEnv() { apply(m_old); }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    void apply(std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

// Polls `condition` every 20 ms until it holds or `limit` passes.
inline bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline void write_file(fs::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An executable shell script standing in for the server.
inline fs::path write_script(fs::path const& path, std::string const& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

inline std::vector<std::string> log_lines(ServerProcessState& state)
{
    std::lock_guard lock(state.mutex);
    return { state.log.begin(), state.log.end() };
}

inline bool log_has(ServerProcessState& state, std::string const& needle)
{
    for (auto const& line : log_lines(state)) {
        if (line.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

inline bool wait_for_log(ServerProcessState& state, std::string const& needle, std::chrono::milliseconds limit = 10s)
{
    return wait_until([&] { return log_has(state, needle); }, limit);
}

} // namespace velmora::launcher::test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::launcher::test {

// The status code of GET `path` on 127.0.0.1:`port`, or 0 when nothing answers.
inline int http_status(unsigned short port, std::string const& path = "/health")
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    timeval timeout { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)::write(fd, request.data(), request.size());
        char reply[64] = {};
        if (::read(fd, reply, sizeof reply - 1) > 12 && std::string_view(reply).starts_with("HTTP/1.1 "))
            status = std::atoi(reply + 9);
    }
    ::close(fd);
    return status;
}

// The port in the server's "server listening … addr=127.0.0.1:PORT" line (NO_COLOR set).
inline unsigned short listening_port(ServerProcessState& state)
{
    for (auto const& line : log_lines(state)) {
        auto at = line.find("server listening");
        auto addr = line.find("addr=127.0.0.1:");
        if (at != std::string::npos && addr != std::string::npos)
            return static_cast<unsigned short>(std::atoi(line.c_str() + addr + 15));
    }
    return 0;
}

} // namespace velmora::launcher::test
