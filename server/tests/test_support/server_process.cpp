#include "test_support/server_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string server_binary()
{
    return VELMORA_SERVER_BINARY;
}

namespace {

struct Spawned {
    int pid;
    int out_fd;
    int err_fd;
};

Spawned spawn(std::vector<std::string> const& args, ProcessOptions const& options)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto name = text.substr(0, text.find('='));
        bool removed = std::find(options.unset_env.begin(), options.unset_env.end(), name) != options.unset_env.end();
        bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](auto const& pair) { return pair.first == name; });
        // Variables of the server's own must not leak in from the developer's shell.
        bool server_variable = name.starts_with("VELMORA_") || name == "NO_COLOR";
        if (!removed && !replaced && !server_variable)
            environment.push_back(text);
    }
    environment.push_back("NO_COLOR=1");
    for (auto const& [name, value] : options.env) {
        if (name == "NO_COLOR")
            environment.pop_back();
        environment.push_back(name + "=" + value);
    }
    if (std::none_of(options.env.begin(), options.env.end(), [](auto const& pair) { return pair.first == "VELMORA_WORKER_THREADS"; }))
        environment.push_back("VELMORA_WORKER_THREADS=2");

    std::vector<char*> argv;
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // A fresh process group so a test's SIGINT reaches only the server.
        setpgid(0, 0);
        signal(SIGINT, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    return Spawned { pid, out_pipe[0], err_pipe[0] };
}

void drain_fd(int fd, std::mutex& lock, std::condition_variable& changed, std::string& sink)
{
    char buffer[4096];
    while (true) {
        auto n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard guard(lock);
        sink.append(buffer, static_cast<std::size_t>(n));
        changed.notify_all();
    }
    close(fd);
}

std::optional<int> wait_pid(int pid, std::chrono::milliseconds timeout, int& status)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (result < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::filesystem::path fresh_temp_dir()
{
    static std::mt19937_64 random(std::random_device {}());
    auto path = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path);
    return path;
}

} // namespace

CommandResult run_server_command(ProcessOptions const& options, std::chrono::milliseconds timeout)
{
    std::vector<std::string> args { server_binary() };
    args.insert(args.end(), options.args.begin(), options.args.end());
    auto spawned = spawn(args, options);
    std::mutex lock;
    std::condition_variable changed;
    CommandResult result;
    std::thread out_reader(drain_fd, spawned.out_fd, std::ref(lock), std::ref(changed), std::ref(result.out));
    std::thread err_reader(drain_fd, spawned.err_fd, std::ref(lock), std::ref(changed), std::ref(result.err));
    int status = 0;
    auto code = wait_pid(spawned.pid, timeout, status);
    if (!code) {
        kill(spawned.pid, SIGKILL);
        waitpid(spawned.pid, &status, 0);
        code = -1;
    }
    out_reader.join();
    err_reader.join();
    result.exit_code = *code;
    return result;
}

std::unique_ptr<ServerProcess> ServerProcess::start(Options options, std::chrono::milliseconds timeout)
{
    std::unique_ptr<ServerProcess> process(new ServerProcess());
    if (options.data_dir) {
        process->m_data_dir = *options.data_dir;
    } else {
        process->m_data_dir = fresh_temp_dir() / "data";
        process->m_owns_data_dir = true;
    }
    std::vector<std::string> args { server_binary(), "--data-dir", process->m_data_dir.string(), "--bind", options.bind };
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    ProcessOptions process_options;
    process_options.env = options.env;
    auto spawned = spawn(args, process_options);
    process->m_pid = spawned.pid;
    process->m_stdout_reader = std::thread(drain_fd, spawned.out_fd, std::ref(process->m_lock), std::ref(process->m_changed), std::ref(process->m_stdout));
    process->m_stderr_reader = std::thread(drain_fd, spawned.err_fd, std::ref(process->m_lock), std::ref(process->m_changed), std::ref(process->m_stderr));

    if (!process->wait_for_output("server listening addr=", timeout))
        throw std::runtime_error("server did not start; stdout:\n" + process->stdout_text() + "\nstderr:\n" + process->stderr_text());
    auto text = process->stdout_text();
    auto at = text.find("server listening addr=");
    auto line_end = text.find('\n', at);
    auto address = text.substr(at + std::strlen("server listening addr="), line_end - at - std::strlen("server listening addr="));
    process->m_port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
    // The banner follows the listening line; wait for its last line so tests
    // that read it see all of it.
    process->wait_for_output("API base path:", timeout);
    return process;
}

ServerProcess::~ServerProcess()
{
    if (m_pid > 0 && !m_exit_code)
        stop(5s);
    if (m_stdout_reader.joinable())
        m_stdout_reader.join();
    if (m_stderr_reader.joinable())
        m_stderr_reader.join();
    if (m_owns_data_dir) {
        std::error_code ignored;
        std::filesystem::remove_all(m_data_dir.parent_path(), ignored);
    }
}

std::string ServerProcess::stdout_text() const
{
    std::lock_guard guard(m_lock);
    return m_stdout;
}

std::string ServerProcess::stderr_text() const
{
    std::lock_guard guard(m_lock);
    return m_stderr;
}

bool ServerProcess::wait_for_output(std::string const& needle, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] { return m_stdout.find(needle) != std::string::npos; });
}

void ServerProcess::interrupt()
{
    if (m_pid > 0 && !m_exit_code)
        kill(m_pid, SIGINT);
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout)
{
    if (m_exit_code)
        return m_exit_code;
    int status = 0;
    auto code = wait_pid(m_pid, timeout, status);
    if (code)
        m_exit_code = code;
    return code;
}

int ServerProcess::stop(std::chrono::milliseconds timeout)
{
    if (m_exit_code)
        return *m_exit_code;
    interrupt();
    if (auto code = wait_exit(timeout))
        return *code;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_exit_code = -1;
    return -1;
}

std::optional<std::string> HttpResponse::header(std::string const& name) const
{
    for (auto const& [key, value] : headers) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

HttpResponse http_request(unsigned short port, HttpRequestOptions const& options)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> request(http::string_to_verb(options.method), options.target, 11);
    if (request.method() == http::verb::unknown)
        request.method_string(options.method);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (auto const& [name, value] : options.headers)
        request.insert(name, value);
    request.body() = options.body;
    if (!options.body.empty() || options.method == "POST" || options.method == "PATCH" || options.method == "PUT")
        request.prepare_payload();

    HttpResponse result;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (options.method == "HEAD")
        parser.skip(true);
    boost::system::error_code failure;
    stream.expires_after(options.timeout);
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](boost::system::error_code ec) {
        if (ec) {
            failure = ec;
            return;
        }
        http::async_write(stream, request, [&](boost::system::error_code ec, std::size_t) {
            if (ec) {
                failure = ec;
                return;
            }
            http::async_read(stream, buffer, parser, [&](boost::system::error_code ec, std::size_t) { failure = ec; });
        });
    });
    io.run();
    if (failure)
        throw std::runtime_error("http " + options.method + " " + options.target + ": " + failure.message());
    auto& response = parser.get();
    result.status = response.result_int();
    for (auto const& field : response) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        result.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    result.body = response.body();
    return result;
}

} // namespace velmora::test
