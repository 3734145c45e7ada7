#pragma once
// A private X server for one test (or one suite): Xvfb picks a free display
// number itself (-displayfd), so tests running side by side never race for
// one. Stopped when the object goes.

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

class XvfbServer {
public:
    // Throws std::runtime_error when Xvfb does not come up within 10 s.
    XvfbServer()
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::close(pipe_fds[0]);
            int const devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
            std::string const fd = std::to_string(pipe_fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        std::string number;
        pollfd readable { pipe_fds[0], POLLIN, 0 };
        while (number.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) > 0) {
            char buffer[32];
            auto const got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_fds[0]);
        if (number.find('\n') == std::string::npos) {
            stop();
            throw std::runtime_error("Xvfb did not start (is it installed?)");
        }
        // Appended, not `":" + number.substr(...)`: g++ 12 warns falsely
        // (-Wrestrict) on that form once it inlines the concatenation.
        m_display = ":";
        m_display.append(number, 0, number.find('\n'));
    }
    ~XvfbServer() { stop(); }
    XvfbServer(XvfbServer const&) = delete;
    XvfbServer& operator=(XvfbServer const&) = delete;

    // ":N", for DISPLAY.
    std::string const& display() const { return m_display; }

private:
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace velmora::test
