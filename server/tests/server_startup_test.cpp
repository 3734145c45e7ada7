// The real binary: command line, start-up failures, data directory layout,
// unrouted replies and Ctrl+C.

#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace velmora::test;
namespace asio = boost::asio;

namespace {

// Runs the server program as a separate process and checks it only from outside: exit codes,
// console text, files in its data directory and replies over TCP. Runs meant to end by themselves
// go through run_server_command, which hands back the exit code and both output streams. Runs that
// must serve go through ServerProcess, whose port and output the tests then use. The rows of this
// struct feed the first kind, one process per row. The last tests depend on order: the shutdown
// test cuts one request in two around the interrupt, and the bootstrap test starts several servers
// in turn on one data directory.
struct CommandCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int exit_code;
    // The defaults let a row stop early: "help" ends at its stdout text, and "host name bind" ends
    // at its exit code.
    std::string stdout_has = "";
    std::string stderr_has = "";
};

// Only cases that end before serving: a started server would wait for Ctrl+C.
TEST(ServerCommandLineTest, EndsWithTheRightExitCodeAndText)
{
    TempDir dir;
    // One plain file serves two rows: as a certificate given without a key, and as the parent of a
    // data directory, which cannot be created below a regular file.
    auto file = dir.write_file("plain-file", "x");
    auto data = (dir / "data").string();
    // Exit code 2 marks a command line or environment setting that is refused as such, for example
    // a bind address with a host name or without a port. Exit code 1 marks settings that can be
    // read but fail when put to use, and there stderr starts its message with "Error: ". Help and
    // version end with 0.
    CommandCase const cases[] = {
        { "no data dir", {}, {}, 2, "", "--data-dir" },
        { "help", { "--help" }, {}, 0, "Multi-user clinic server for Velmora" },
        { "short help", { "-h" }, {}, 0, "--bind" },
        { "version", { "--version" }, {}, 0, "velmora-server 0.1.0\n" },
        { "short version", { "-V" }, {}, 0, "velmora-server 0.1.0" },
        { "unknown option", { "--data-dir", data, "--frobnicate" }, {}, 2, "", "--frobnicate" },
        { "host name bind", { "--data-dir", data, "--bind", "localhost:8443" }, {}, 2 },
        { "bind without port", { "--data-dir", data, "--bind", "127.0.0.1" }, {}, 2 },
        { "web admin env 1", { "--data-dir", data }, { { "VELMORA_ENABLE_WEB_ADMIN", "1" } }, 2 },
        { "web admin env yes", { "--data-dir", data }, { { "VELMORA_ENABLE_WEB_ADMIN", "yes" } }, 2 },
        { "bad bind from env", { "--data-dir", data }, { { "VELMORA_BIND", "example.org:1" } }, 2 },
        { "only a certificate", { "--data-dir", data, "--tls-cert", file.string() }, {}, 1, "", "Error: TLS needs both" },
        { "unreadable certificate", { "--data-dir", data, "--tls-cert", (dir / "none.pem").string(), "--tls-key", (dir / "none.key").string() }, {}, 1, "", "Error: loading TLS certificate" },
        { "data dir below a file", { "--data-dir", (file / "data").string() }, {}, 1, "", "Error: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_server_command({ c.args, c.env, { "VELMORA_DATA_DIR" } });
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_NE(result.out.find(c.stdout_has), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.stderr_has), std::string::npos) << result.err;
        if (c.exit_code != 0) {
            // Failures in this table come before the first start-up log line. A damaged database
            // is found later, so its test below expects that line to be present.
            EXPECT_EQ(result.out.find("Velmora server starting"), std::string::npos) << "nothing is logged before the failure";
        }
    }
}

TEST(ServerStartupTest, LaysOutTheDataDirectoryAndLogsInOrder)
{
    TempDir dir;
    auto log_file = dir / "server.log";
    auto server = ServerProcess::start({ .extra_args = { "--log-file", log_file.string(), "--enable-web-admin" } });
    for (auto const* entry : { "server.db", "notes", "media", "backups" })
        EXPECT_TRUE(std::filesystem::exists(server->data_dir() / entry)) << entry;

    auto out = server->stdout_text();
    auto starting = out.find(" INFO velmora_server: Velmora server starting version=\"0.1.0\" data_dir=" + server->data_dir().string() + " bind=127.0.0.1:0");
    auto warning = out.find(" WARN velmora_server: /admin browser dashboard is ENABLED (--enable-web-admin set). Only do this on a trusted LAN.");
    auto listening = out.find(" INFO velmora_server: server listening addr=127.0.0.1:" + std::to_string(server->port()) + "\n");
    // These must be fatal: npos is the largest size value, so a missing listening line would still
    // pass the order check below.
    ASSERT_NE(starting, std::string::npos) << out;
    ASSERT_NE(warning, std::string::npos) << out;
    ASSERT_NE(listening, std::string::npos) << out;
    EXPECT_LT(starting, warning);
    EXPECT_LT(warning, listening);
    // Two spaces stand before INFO but one before WARN in the text sought above, so the level is
    // padded to five characters. The time is UTC with six decimals.
    std::regex line_start(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO velmora_server: log file output enabled log_file=)");
    EXPECT_TRUE(std::regex_search(out, line_start)) << out;

    // The banner is for the console only; the file has the same log lines, uncoloured.
    EXPECT_NE(out.find("   This machine (loopback):  http://127.0.0.1:" + std::to_string(server->port()) + "\n"), std::string::npos);
    // The server is stopped before the file is read, because the shutdown line checked below is
    // written only on the way out.
    EXPECT_EQ(server->stop(), 0);
    std::ifstream file(log_file);
    std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("server listening addr=127.0.0.1:"), std::string::npos);
    EXPECT_NE(logged.find("shutdown signal received"), std::string::npos);
    EXPECT_EQ(logged.find("Velmora server is up"), std::string::npos);
    EXPECT_EQ(logged.find('\x1b'), std::string::npos);
}

TEST(ServerStartupTest, ADamagedDatabaseIsReportedUnderOpeningServerDb)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    // 4096 bytes of 'x' lack the header that SQLite expects at the start of a database, so the
    // file exists but is refused with SQLite's own message, quoted below under the step that
    // failed.
    dir.write_file("data/server.db", std::string(4096, 'x'));
    auto result = run_server_command({ { "--data-dir", (dir / "data").string(), "--bind", "127.0.0.1:0" } });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: opening server.db\n\nCaused by:\n    database error: file is not a database\n");
    EXPECT_NE(result.out.find("Velmora server starting"), std::string::npos);
    EXPECT_EQ(result.out.find("server listening"), std::string::npos);
}

TEST(ServerStartupTest, APortInUseEndsStartUpBeforeListening)
{
    // This server stays alive to the end of the test and so keeps its port taken. The second run
    // gets its own data directory, which leaves the port as the only thing they share.
    auto first = ServerProcess::start();
    TempDir dir;
    auto result = run_server_command({ { "--data-dir", (dir / "data").string(), "--bind", "127.0.0.1:" + std::to_string(first->port()) } });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    EXPECT_EQ(result.out.find("server listening"), std::string::npos);
    EXPECT_EQ(result.out.find("Velmora server is up"), std::string::npos);
}

TEST(ServerRoutingTest, UnroutedRequestsAndLayersAnswerAsClientsExpect)
{
    auto server = ServerProcess::start();
    struct Case {
        std::string method;
        std::string target;
        unsigned status;
        std::string allow = "";
    } const cases[] = {
        { "GET", "/api/nothing-here", 404 },
        { "GET", "/admin", 404 },
        { "GET", "/admin/style.css", 404 },
        { "GET", "/admin/", 404 },
        { "GET", "/health/", 404 },
        { "DELETE", "/api/meta", 405, "GET,HEAD" },
        { "POST", "/health", 405, "GET,HEAD" },
    };
    // An unknown path gives 404, and a known path with the wrong method gives 405 plus the methods
    // it does take. A trailing slash makes another path: /health/ is 404 although /health exists.
    // The cross-origin headers are expected on these error replies too.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto response = http_request(server->port(), { c.method, c.target });
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.header("content-type"), std::nullopt);
        // A row that names no methods requires the Allow header to be absent, not merely empty.
        EXPECT_EQ(response.header("allow"), c.allow.empty() ? std::nullopt : std::optional<std::string>(c.allow));
        EXPECT_EQ(response.header("access-control-allow-origin"), "*");
        EXPECT_EQ(response.header("access-control-expose-headers"), "*");
        EXPECT_EQ(response.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    }

    // A preflight is answered the same whether or not the route would accept the request: /nowhere
    // gets 200, and so does /api/meta for a POST, although its Allow list above holds only GET and
    // HEAD.
    for (std::string target : { "/api/meta", "/nowhere", "/api/auth/login" }) {
        SCOPED_TRACE("OPTIONS " + target);
        auto preflight = http_request(server->port(), { "OPTIONS", target, {}, { { "origin", "http://x" }, { "access-control-request-method", "POST" } } });
        EXPECT_EQ(preflight.status, 200u);
        EXPECT_EQ(preflight.body, "");
        EXPECT_EQ(preflight.header("access-control-allow-origin"), "*");
        EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
        EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");
        EXPECT_EQ(preflight.header("access-control-allow-credentials"), std::nullopt);
        EXPECT_EQ(preflight.header("access-control-max-age"), std::nullopt);
    }

    auto get = http_get(server->port(), "/health");
    auto head = http_request(server->port(), { "HEAD", "/health" });
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    // The HEAD reply has no body but must still announce the length of the body that GET returned.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
}

// A request whose body is still on its way when Ctrl+C arrives still gets its
// whole reply; an idle keep-alive connection does not hold the exit up.
TEST(ServerShutdownTest, CtrlCDrainsRequestsInProgressAndEndsWithZero)
{
    auto server = ServerProcess::start();
    asio::io_context io;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server->port());
    // This connection never sends a byte and stays open to the end of the test, so the exit
    // expected below must happen in spite of it.
    asio::ip::tcp::socket idle(io);
    idle.connect(endpoint);
    asio::ip::tcp::socket busy(io);
    busy.connect(endpoint);

    std::string body = R"({"email":"nobody@example.org","password":"whatever"})";
    std::string head = "POST /api/auth/login HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n";
    asio::write(busy, asio::buffer(head));
    // The head announces the full length but only the first five bytes, {"ema, follow, so the
    // server has to keep waiting for the rest.
    asio::write(busy, asio::buffer(body.substr(0, 5)));
    // Gives the server time to take up the request; an interrupt that came before that would not
    // test a request in progress.
    std::this_thread::sleep_for(200ms);

    server->interrupt();
    ASSERT_TRUE(server->wait_for_output("shutdown signal received", 10s));
    // An empty result means the process was still running after 300 ms. Waiting for the log line
    // first makes sure that the signal had already been handled by then.
    EXPECT_EQ(server->wait_exit(300ms), std::nullopt) << "the request in progress holds the exit";

    asio::write(busy, asio::buffer(body.substr(5)));
    std::string reply;
    boost::system::error_code ec;
    std::array<char, 4096> chunk {};
    // The server answers and then closes the connection.
    while (true) {
        auto n = busy.read_some(asio::buffer(chunk), ec);
        // Append before looking at the error: a failed read reports zero bytes, so nothing false
        // is added. The loop ends only when the connection does, which makes the server's close
        // part of what is tested.
        reply.append(chunk.data(), n);
        if (ec)
            break;
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
    EXPECT_NE(reply.find(R"({"error":"invalid credentials","code":"invalid_credentials"})"), std::string::npos) << reply;
    EXPECT_EQ(server->wait_exit(10s), 0);
    auto out = server->stdout_text();
    EXPECT_TRUE(out.ends_with("shutdown signal received\n")) << "nothing more is printed after the drain:\n" << out;
}

} // namespace

namespace {

TEST(ServerBootstrapTest, CreatesTheFirstAdministratorOnceAndOnlyWithBothOptions)
{
    TempDir dir;
    // The first three servers share this directory, and each block releases its server before the
    // next one starts. Their order matters: the first must leave no user behind, the second
    // creates one, and the third finds it.
    auto data = dir / "data";
    // Gives the pair (created, skipped). With only the email option both are false, so
    // bootstrapping is not even attempted.
    auto bootstrap_lines = [](std::string const& out) {
        return std::make_pair(out.find("bootstrap admin created") != std::string::npos, out.find("bootstrap admin: existing users found, skipping") != std::string::npos);
    };
    {
        auto only_email = ServerProcess::start({ .extra_args = { "--bootstrap-admin-email", "admin@clinic.test" }, .data_dir = data });
        EXPECT_EQ(bootstrap_lines(only_email->stdout_text()), std::make_pair(false, false));
        EXPECT_EQ(http_get(only_email->port(), "/api/meta").body, R"({"name":"velmora-server","needs_bootstrap":true,"user_count":0,"version":"0.1.0"})");
    }
    {
        // The literal is split because a hex escape takes in all hex digits that follow, and the
        // "ad" of "admin" would be read as part of it. The two bytes are a no-break space in
        // UTF-8, so trimming has to handle more than ASCII blanks.
        auto both = ServerProcess::start({ .extra_args = { "--bootstrap-admin-email", "\xC2\xA0" "admin@clinic.test ", "--bootstrap-admin-password", "correct horse" }, .data_dir = data });
        auto out = both->stdout_text();
        EXPECT_EQ(bootstrap_lines(out), std::make_pair(true, false));
        EXPECT_NE(out.find("INFO velmora_server::app_state: bootstrap admin created user_id="), std::string::npos) << out;
        EXPECT_NE(out.find(" email=admin@clinic.test\n"), std::string::npos) << "stored trimmed:\n" << out;
        auto login = http_post_json(both->port(), "/api/auth/login", R"({"email":"admin@clinic.test","password":"correct horse"})");
        EXPECT_EQ(login.status, 200u) << login.body;
    }
    {
        // Existing users: skipped, and the other password changes nothing.
        auto again = ServerProcess::start({ .extra_args = { "--bootstrap-admin-email", "other@clinic.test", "--bootstrap-admin-password", "another password" }, .data_dir = data });
        EXPECT_EQ(bootstrap_lines(again->stdout_text()), std::make_pair(false, true));
        // The count is still 1, so the second email was not added as another user.
        EXPECT_EQ(http_get(again->port(), "/api/meta").body, R"({"name":"velmora-server","needs_bootstrap":false,"user_count":1,"version":"0.1.0"})");
    }
    // Credentials nobody could sign in with are refused before anything is written.
    auto empty_dir = dir / "untouched";
    // Each pair breaks one rule: the first has a blank email with a usable password, the second a
    // password of only seven characters.
    for (auto const& [email, password] : { std::pair<std::string, std::string> { " \t", "long enough" }, { "a@b.c", "seven77" } }) {
        auto result = run_server_command({ { "--data-dir", empty_dir.string(), "--bind", "127.0.0.1:0", "--bootstrap-admin-email", email, "--bootstrap-admin-password", password } });
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
        // Not even the data directory may exist afterwards, so the refusal has to come before the
        // layout is created.
        EXPECT_FALSE(std::filesystem::exists(empty_dir));
    }
}

} // namespace
