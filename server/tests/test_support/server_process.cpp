/*
 * Runs the server binary as a child process and talks HTTP/1.1 to it over loopback.
 * ServerProcess::start picks a data directory, launches the child and learns the port from its
 * stdout; callers then pass that port to http_request, which opens a new connection for each
 * exchange. Output, signals and exit codes go through the ChildProcess that start stores, so those
 * methods need a started process. Both ways of launching the binary share server_binary and
 * with_test_workers.
 */
#include "test_support/server_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// VELMORA_TEST_SERVER_BINARY runs the same tests against another build of
// the server: the Windows one under Wine (server/tests/windows/wine-server).
std::string server_binary()
{
    // A variable that is set but empty counts as unset.
    if (char const* other = std::getenv("VELMORA_TEST_SERVER_BINARY"); other && *other)
        return other;
    return VELMORA_SERVER_BINARY;
}

std::size_t process_memory(int pid, std::string const& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the name match whole: "Vm" does not pick up "VmRSS:". stoull skips the
        // padding and stops at the unit, so "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152. Only
        // fields counted in kB come out right.
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024; // the kernel writes kB
    }
    throw std::runtime_error("no " + field + " in /proc/" + std::to_string(pid) + "/status");
}

namespace {

// One worker pair is plenty for a test and keeps parallel suites light.
ProcessOptions with_test_workers(ProcessOptions options)
{
    // A value the caller has set wins; adding a second pair would leave two settings for one name.
    if (std::none_of(options.env.begin(), options.env.end(), [](auto const& pair) { return pair.first == "VELMORA_WORKER_THREADS"; }))
        options.env.emplace_back("VELMORA_WORKER_THREADS", "2");
    return options;
}

// The pid keeps test processes running at the same time apart, and the generator, seeded once per
// process, keeps successive calls apart.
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
    return run_command(server_binary(), with_test_workers(options), timeout);
}

std::unique_ptr<ServerProcess> ServerProcess::start(Options options, std::chrono::milliseconds timeout)
{
    // Owned from the first step, so a throw further down still runs the destructor, which stops
    // the child and removes the temporary directory.
    std::unique_ptr<ServerProcess> process(new ServerProcess());
    if (options.data_dir) {
        process->m_data_dir = *options.data_dir;
    } else {
        // The server gets a "data" directory inside the fresh one, and the destructor deletes the
        // parent. The ownership flag must therefore stay false for a caller's directory, or its
        // parent would be wiped.
        process->m_data_dir = fresh_temp_dir() / "data";
        process->m_owns_data_dir = true;
    }
    ProcessOptions process_options;
    process_options.args = { "--data-dir", process->m_data_dir.string(), "--bind", options.bind };
    process_options.args.insert(process_options.args.end(), options.extra_args.begin(), options.extra_args.end());
    process_options.env = options.env;
    process->m_process = ChildProcess::start(server_binary(), with_test_workers(std::move(process_options)));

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
    // The process is null when launching it threw. Stopping comes before the removal, so the
    // server is not still writing into the directory being deleted.
    if (m_process)
        stop(5s);
    if (m_owns_data_dir) {
        std::error_code ignored;
        std::filesystem::remove_all(m_data_dir.parent_path(), ignored);
    }
}

std::string ServerProcess::stdout_text() const
{
    return m_process->stdout_text();
}

std::string ServerProcess::stderr_text() const
{
    return m_process->stderr_text();
}

bool ServerProcess::wait_for_output(std::string const& needle, std::chrono::milliseconds timeout) const
{
    return m_process->wait_for_stdout(needle, timeout);
}

void ServerProcess::interrupt()
{
    m_process->send_signal(SIGINT);
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout)
{
    return m_process->wait_exit(timeout);
}

int ServerProcess::stop(std::chrono::milliseconds timeout)
{
    return m_process->stop(SIGINT, timeout);
}

// The comparison is exact and http_request stores names in lower case, so "Content-Type" finds
// nothing where "content-type" does.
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
    // Beast maps a method it does not know to unknown; setting the raw text still sends it as
    // given.
    if (request.method() == http::verb::unknown)
        request.method_string(options.method);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // insert adds and does not replace, so repeated names are all sent, and a caller's Host goes
    // out beside the one set above.
    for (auto const& [name, value] : options.headers)
        request.insert(name, value);
    request.body() = options.body;
    // Sets Content-Length: a five-byte body gets 5 and an empty POST gets 0, while a GET without a
    // body skips this.
    if (!options.body.empty() || options.method == "POST" || options.method == "PATCH" || options.method == "PUT")
        request.prepare_payload();

    HttpResponse result;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A HEAD reply may announce a length but carries no body; without this the parser would wait
    // for those bytes until the timeout.
    if (options.method == "HEAD")
        parser.skip(true);
    boost::system::error_code failure;
    // Set once, so connecting, writing and reading share this one time limit.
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
    // Returns once the chain of handlers has ended, which is why they can capture locals by
    // reference.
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
