/*
 * Runs the server controller and the platform layer beneath it against real processes: the built
 * server binary, small shell scripts and /bin/sleep. Tests start a server, wait until a known line
 * reaches the shared log, act on it, and then check the log, exit code and pid. Waiting on log
 * lines keeps the steps in order, because output and exits arrive asynchronously. Other tests
 * cover the single-instance guard, its show requests and the tie between a child and its starter.
 */
#include "platform/platform.hpp"
#include "server_control.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Ends on Ctrl+C like the real server, after saying so.
constexpr char const* graceful_server = R"(trap 'echo "bye"; exit 0' INT
for arg in "$@"; do echo "arg<$arg>"; done
printf 'crlf line\r\n'
while :; do sleep 0.05; done
)";

// Ignores Ctrl+C: only a kill ends it.
constexpr char const* stubborn_server = R"(trap '' INT
echo "up"
while :; do sleep 0.05; done
)";

// Gives each test its own temporary folder and a data path two levels deep that does not exist
// yet, so a start has to create the parent as well.
class ServerControl : public ::testing::Test {
protected:
    ServerControl()
    {
        // The real server's log lines, without colour codes, so they can be read.
        ::setenv("NO_COLOR", "1", 1);
    }

    // Builds a controller with fresh state. The default bind uses port 0, so the system picks a
    // free port and tests don't collide; the real port has to be read from the log.
    ServerController controller(std::optional<std::filesystem::path> exe, std::string bind = "127.0.0.1:0")
    {
        return ServerController(std::make_shared<ServerProcessState>(), ServerCommand { std::move(exe), data_dir, std::move(bind) });
    }
    // The path is the same on every call, so a second script in one test would replace the first.
    std::filesystem::path script(char const* body) { return test::write_script(temp / "fake-server", body); }

    // Takes the state's mutex because the state can change while a server is running.
    static bool running(ServerController& server)
    {
        std::lock_guard lock(server.state()->mutex);
        return server.state()->running();
    }
    static std::optional<std::int32_t> exit_code(ServerController& server)
    {
        std::lock_guard lock(server.state()->mutex);
        return server.state()->exit_code;
    }
    // Counts lines that contain the text anywhere, so a needle may leave out varying parts such as
    // the PID.
    static std::size_t count_lines(ServerController& server, std::string const& needle)
    {
        auto lines = test::log_lines(*server.state());
        return std::count_if(lines.begin(), lines.end(), [&](auto const& line) { return line.find(needle) != std::string::npos; });
    }

    // Must stay declared before data_dir, whose initialiser uses it; members are initialised in
    // declaration order.
    TempDir temp;
    std::filesystem::path data_dir = temp / "clinic/velmora";
    GuiContext gui { nullptr };
};

TEST_F(ServerControl, RealServerStartsInAPrivateFolderAnswersAndStopsGracefully)
{
    auto server = controller(VELMORA_SERVER_BINARY);
    server.start_server(gui);
    auto& state = *server.state();
    ASSERT_TRUE(test::wait_for_log(state, "server listening", 20s)) << ::testing::PrintToString(test::log_lines(state));
    // rfind with position 0 matches only at the start of the line, so this is a prefix check that
    // leaves the PID open.
    EXPECT_EQ(test::log_lines(state).front().rfind(std::string("[launcher] starting ") + VELMORA_SERVER_BINARY + " (PID ", 0), 0u);

    struct stat info {};
    ASSERT_EQ(::stat(data_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(data_dir.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "created parents are private too";

    auto port = test::listening_port(state);
    ASSERT_NE(port, 0);
    EXPECT_EQ(test::http_status(port), 200);
    EXPECT_TRUE(running(server));
    EXPECT_TRUE(server.has_exit_channel());

    server.stop_server();
    ASSERT_TRUE(test::wait_for_log(state, "[launcher] server exited with code 0", 20s)) << ::testing::PrintToString(test::log_lines(state));
    // One stop line and no hard kill, together with exit code 0, show that the server ended by
    // itself after Ctrl+C.
    EXPECT_EQ(count_lines(server, "[launcher] stop requested (Ctrl+C)"), 1u);
    EXPECT_EQ(count_lines(server, "hard kill"), 0u);
    EXPECT_EQ(exit_code(server), 0);
    EXPECT_EQ(test::http_status(port), 0);
    // Polled, because the exit line can be in the log before the channel reports its end; draining
    // is what lets the controller drop it.
    EXPECT_TRUE(test::wait_until([&] {
        server.drain_exit_channel();
        return !server.has_exit_channel();
    })) << "the channel closes once its watcher is done";
}

TEST_F(ServerControl, BindIsPassedUncheckedAndTheServersRefusalShows)
{
    // The launcher does not judge the address: the process really starts and ends with its own
    // code 2.
    auto server = controller(VELMORA_SERVER_BINARY, "not-an-address");
    server.start_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "[launcher] server exited with code 2"));
    // Waits again instead of looking once, so the test does not depend on whether the message or
    // the exit line is logged first.
    EXPECT_TRUE(test::wait_for_log(*server.state(), "not-an-address")) << "the server's own message on standard error";
    EXPECT_EQ(exit_code(server), 2);
}

TEST_F(ServerControl, ArgumentsAndOutputReachTheLogAsWritten)
{
    // An empty bind is still passed as an argument of its own, which the script prints as "arg<>".
    auto server = controller(script(graceful_server), "");
    server.start_server(gui);
    // The script sets its INT trap before it prints anything, so once this line is seen Ctrl+C
    // leads to exit 0 instead of ending the shell by signal.
    ASSERT_TRUE(test::wait_for_log(*server.state(), "crlf line"));
    auto lines = test::log_lines(*server.state());
    std::vector<std::string> expected { "arg<--data-dir>", "arg<" + data_dir.string() + ">", "arg<--bind>", "arg<>", "crlf line" };
    // Skips the launcher's own start line. The rest must match exactly, with the CR of "crlf line"
    // gone.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
    server.stop_server();
    EXPECT_TRUE(test::wait_for_log(*server.state(), "[launcher] server exited with code 0"));
}

TEST_F(ServerControl, WithoutAServerOnlyTheNotFoundLineIsLogged)
{
    // With no executable the start ends before the data folder is made or a watcher is set up, and
    // the stop that follows adds no line.
    auto server = controller(std::nullopt);
    server.start_server(gui);
    server.stop_server();
    EXPECT_EQ(test::log_lines(*server.state()),
        std::vector<std::string> { "[launcher] velmora-server not found next to the launcher (expected sibling file). Reinstall the release "
                                   "bundle so they sit in the same folder." });
    EXPECT_FALSE(server.has_exit_channel());
    EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST_F(ServerControl, AFileAtTheDataPathIsLeftToTheServer)
{
    // An existing regular file at the data path neither fails the start nor gets replaced; the
    // script still receives the path as its argument.
    test::write_file(temp / "a-file", "");
    data_dir = temp / "a-file";
    auto server = controller(script(graceful_server));
    server.start_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "arg<" + data_dir.string() + ">"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir));
    server.stop_server();
    EXPECT_TRUE(test::wait_for_log(*server.state(), "[launcher] server exited with code 0"));
}

TEST_F(ServerControl, FailedStartsKeepTheLastExit)
{
    auto exe = script("exit 3\n");
    auto server = controller(exe);
    server.start_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "[launcher] server exited with code 3"));
    // The pid stays in the state after the process has ended, so it can be compared after the
    // failed starts.
    std::uint32_t first_pid = *server.state()->pid;

    // The data folder cannot be made under a file.
    test::write_file(temp / "blocker", "");
    // Shares the first controller's state, so both failures land in the same log and could
    // overwrite the same exit code and pid.
    auto blocked = ServerController(server.state(), ServerCommand { exe, temp / "blocker/data", "" });
    blocked.start_server(gui);
    // A program that cannot be run.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_read);
    server.start_server(gui);

    auto lines = test::log_lines(*server.state());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[launcher] start failed: create data dir " + (temp / "blocker/data").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(lines.back(), "[launcher] start failed: spawn " + exe.string() + ": Permission denied (os error 13)");
    // Neither failure got as far as a new process, so the values of the last real run must still
    // be there.
    EXPECT_EQ(exit_code(server), 3);
    EXPECT_EQ(server.state()->pid, first_pid);

    // With the execute right back, the same controller starts again. The script's second exit
    // brings the count of "exited with code 3" to 2.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    server.start_server(gui);
    EXPECT_NE(server.state()->pid, first_pid);
    ASSERT_TRUE(test::wait_until([&] { return count_lines(server, "exited with code 3") == 2; }));
}

TEST_F(ServerControl, StopLogsWheneverAServerWasStarted)
{
    auto server = controller(script("echo done\n"));
    server.stop_server();
    EXPECT_TRUE(test::log_lines(*server.state()).empty()) << "never started: nothing to say";

    server.start_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "[launcher] server exited with code 0"));
    server.stop_server();
    // Leaves time for several exit checks, so a watcher that wrongly logged the old exit again
    // would show up in the count below.
    std::this_thread::sleep_for(3 * exit_check_interval);
    EXPECT_EQ(test::log_lines(*server.state()).back(), "[launcher] stop requested (Ctrl+C)");
    EXPECT_EQ(count_lines(server, "exited with code"), 1u) << "no further exit line";
}

TEST_F(ServerControl, AServerThatIgnoresCtrlCIsKilledAfterTheLimit)
{
    auto server = controller(script(stubborn_server));
    // Set before the start to keep the test short; the same value appears in the expected log line
    // as "300 ms".
    server.state()->stop_limit = 300ms;
    server.start_server(gui);
    // "up" is printed after the script has begun to ignore INT; an earlier Ctrl+C could still end
    // it.
    ASSERT_TRUE(test::wait_for_log(*server.state(), "up"));
    server.stop_server();
    server.stop_server(); // a second Stop sends no second Ctrl+C and does not reset the limit
    ASSERT_TRUE(test::wait_for_log(*server.state(), "[launcher] server exited with code 137"));
    EXPECT_EQ(count_lines(server, "[launcher] server still running 300 ms after Ctrl+C; stop requested (hard kill)"), 1u);
    EXPECT_EQ(exit_code(server), 137) << "128 + SIGKILL";
}

TEST_F(ServerControl, RestartWaitsForTheOldServerToEnd)
{
    auto server = controller(script(graceful_server));
    server.restart_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "crlf line"));
    EXPECT_EQ(count_lines(server, "stop requested"), 0u) << "not running: a restart just starts";
    auto first_pid = *server.state()->pid;

    // Only asks the old server to stop and remembers the restart. The new process comes from a
    // later continue_restart call, once the old one has ended, which is why the loop below keeps
    // calling it.
    server.restart_server(gui);
    server.start_server(gui); // the old one still runs: no second process
    EXPECT_TRUE(server.restart_pending());
    ASSERT_TRUE(test::wait_until([&] {
        server.continue_restart(gui);
        return count_lines(server, "[launcher] starting") == 2;
    })) << ::testing::PrintToString(test::log_lines(*server.state()));
    EXPECT_NE(*server.state()->pid, first_pid);
    EXPECT_TRUE(running(server));

    auto lines = test::log_lines(*server.state());
    // Index of the first line containing the text, or the number of lines if there is none.
    auto at = [&](std::string const& needle) {
        return std::find_if(lines.begin(), lines.end(), [&](auto const& line) { return line.find(needle) != std::string::npos; }) - lines.begin();
    };
    EXPECT_LT(at("stop requested"), at("server exited with code 0"));
    // Both start lines read alike, so the new one is found by its PID. It has to come after the
    // old server's exit line.
    EXPECT_LT(at("server exited with code 0"), at("(PID " + std::to_string(*server.state()->pid) + ")"));
    // Waits for the second run's output, so its trap is in place before the stop below.
    ASSERT_TRUE(test::wait_until([&] { return count_lines(server, "crlf line") == 2; }));
    server.stop_server();
    EXPECT_TRUE(test::wait_until([&] { return count_lines(server, "exited with code 0") == 2; }));
}

TEST_F(ServerControl, StopCancelsAPendingRestart)
{
    auto server = controller(script(graceful_server));
    server.start_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "crlf line"));
    server.restart_server(gui);
    // The stop comes while the restart is still pending and withdraws it, so continue_restart
    // finds nothing to do after the exit and the start count stays at 1.
    server.stop_server();
    ASSERT_TRUE(test::wait_for_log(*server.state(), "exited with code 0"));
    server.continue_restart(gui);
    EXPECT_EQ(count_lines(server, "[launcher] starting"), 1u);
}

TEST_F(ServerControl, TheServerInheritsNoOtherDescriptor)
{
    // The process id in the name keeps parallel test runs from competing for one lock. The guard
    // stays held during the start, so its lock file is open when the child is created.
    auto guard = platform::SingleInstanceGuard::acquire("velmora-launcher-test-" + std::to_string(::getpid()));
    // Two layers: the outer value says the attempt worked, the inner one that this caller got the
    // lock.
    ASSERT_TRUE(guard.has_value() && guard->has_value());
    auto leaky_path = temp / "leaky";
    int leaky = ::open(leaky_path.c_str(), O_CREAT | O_RDWR, 0600); // deliberately not close-on-exec
    ASSERT_GE(leaky, 0);

    // The shell lists its own open descriptors through /proc. "listed" comes last, so once it is
    // logged the descriptor lines before it are there too and the negative checks below mean
    // something.
    auto server = controller(script(R"sh(for fd in /proc/$$/fd/*; do echo "fd $(readlink "$fd")"; done
echo listed
)sh"));
    server.start_server(gui);
    ASSERT_TRUE(test::wait_for_log(*server.state(), "listed"));
    ::close(leaky);
    EXPECT_FALSE(test::log_has(*server.state(), "leaky"));
    EXPECT_FALSE(test::log_has(*server.state(), ".lock"));
    EXPECT_TRUE(test::log_has(*server.state(), "fd pipe:")) << "standard output and error are pipes";
}

TEST(SingleInstance, OneHolderPerNameUntilReleased)
{
    test::TempDir runtime;
    // Puts the lock files in the temporary folder, away from those of a launcher running in the
    // same session.
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    {
        auto first = platform::SingleInstanceGuard::acquire("velmora-test-guard");
        ASSERT_TRUE(first.has_value() && first->has_value());
        auto second = platform::SingleInstanceGuard::acquire("velmora-test-guard");
        // A name already held is a normal answer, not an error: the outer value is present and the
        // inner one empty. The lock is free again when the block ends.
        ASSERT_TRUE(second.has_value());
        EXPECT_FALSE(second->has_value());
    }
    auto again = platform::SingleInstanceGuard::acquire("velmora-test-guard");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value());

    // The link's target does not exist, so following it could create a file elsewhere. The refusal
    // is an error in the outer value, unlike a lock held by someone else.
    std::filesystem::create_symlink(runtime / "elsewhere", runtime / "planted.lock");
    auto planted = platform::SingleInstanceGuard::acquire("planted");
    EXPECT_FALSE(planted.has_value()) << "a link at the lock's path is not followed";
}

// A server left behind by an earlier run holds the address: the start does
// not go ahead and the log says who holds it, not "Address already in use".
TEST_F(ServerControl, AnAddressAlreadyServedIsReportedWithItsHolder)
{
    // Started directly through the platform layer, so the controllers below know nothing of this
    // process and have to find it by its address.
    auto leftover = platform::spawn(VELMORA_SERVER_BINARY, { "--data-dir", (temp / "leftover").string(), "--bind", "127.0.0.1:0" },
        platform::Output::Capture);
    ASSERT_TRUE(leftover.has_value()) << leftover.error();
    // Lives on the stack; the shared_ptr below has an empty deleter and does not own it. The
    // reader must therefore be joined before this goes out of scope.
    ServerProcessState leftover_log;
    std::thread reader(read_server_output, std::shared_ptr<ServerProcessState>(&leftover_log, [](auto*) { }), gui,
        std::move(leftover->stdout_read));
    ASSERT_TRUE(test::wait_for_log(leftover_log, "server listening", 20s));
    auto port = test::listening_port(leftover_log);
    auto pid = std::to_string(leftover->process->pid());

    // The wildcard address clashes with the loopback listener on the same port, so both forms must
    // find the same holder.
    for (auto const& bind : { "127.0.0.1:" + std::to_string(port), "0.0.0.0:" + std::to_string(port) }) {
        SCOPED_TRACE(bind);
        auto server = controller(VELMORA_SERVER_BINARY, bind);
        server.start_server(gui);
        auto lines = test::log_lines(*server.state());
        // A single line means that no start line was written: the check comes before the process
        // is created.
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines.front(), "[launcher] start failed: a server left from an earlier run, velmora-server (PID " + pid
                + "), is still listening on " + bind + "; end it (kill " + pid + ") and press Start");
        EXPECT_FALSE(running(server));
    }
    EXPECT_EQ(test::http_status(port), 200) << "the leftover is not touched";

    // A free address, or a text that is no address (the server reports that itself), starts as usual.
    EXPECT_FALSE(platform::find_listener("127.0.0.1:1").has_value());
    EXPECT_FALSE(platform::find_listener("localhost:8443").has_value());
    // A holder other than a leftover server gets a different text, which also offers another
    // address as a way out.
    EXPECT_EQ(listener_text("127.0.0.1:80", { 42, "nginx" }), "127.0.0.1:80 is already in use by nginx (PID 42); stop it or choose another \"bind\" in launcher.json");

    // The reader returns only when the server's end of the pipe closes, so the server has to end
    // before the join.
    leftover->process->request_stop();
    (void)leftover->process->wait_exit(10s);
    reader.join();
}

// The server is tied to the launcher's life: when the thread that started it
// ends without stopping it (as when the launcher is killed), it gets SIGTERM.
TEST_F(ServerControl, ATiedChildEndsWithItsStarter)
{
    // Declared outside the thread so the handles outlive it and both children can still be checked
    // afterwards.
    std::unique_ptr<platform::ChildProcess> tied;
    std::unique_ptr<platform::ChildProcess> independent;
    // The join ends the starter without any stop call, which is the event under test. The second
    // child has no lifetime argument and shows that the tie is not the default.
    std::thread([&] {
        auto a = platform::spawn("/bin/sleep", { "30" }, platform::Output::Inherit, platform::Lifetime::TiedToLauncher);
        auto b = platform::spawn("/bin/sleep", { "30" }, platform::Output::Inherit);
        ASSERT_TRUE(a.has_value() && b.has_value());
        tied = std::move(a->process);
        independent = std::move(b->process);
    }).join();
    // Both sleeps last 30 s, so an end within 2 s cannot be the program finishing by itself.
    auto ended = tied->wait_exit(2s);
    ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the tied child ended";
    // Death by signal is reported as 128 plus its number, here 128 + 15 = 143.
    EXPECT_EQ((*ended)->code, 128 + SIGTERM);
    auto still = independent->check_exit();
    ASSERT_TRUE(still.has_value());
    EXPECT_TRUE(std::holds_alternative<platform::ChildProcess::Running>(*still));
    independent->kill();
    (void)independent->wait_exit(2s);

    // A program that cannot be run must come back as an error from spawn itself, also for a tied
    // child, and not as a child that exits at once.
    auto missing = platform::spawn(temp / "no-such-program", {}, platform::Output::Capture, platform::Lifetime::TiedToLauncher);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// A second copy asks the holder to show its window and gets its answer;
// without a holder (or once it is gone) there is no answer.
TEST(SingleInstance, ASecondCopyIsAnsweredByTheHolder)
{
    test::TempDir runtime;
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_FALSE(platform::ask_running_copy_to_show("velmora-test-show", 200ms).has_value());
    // Atomic because the callback can run on another thread while this one waits for the answer.
    std::atomic<int> shown { 0 };
    {
        auto holder = platform::SingleInstanceGuard::acquire("velmora-test-show");
        ASSERT_TRUE(holder.has_value() && holder->has_value());
        (*holder)->serve_show_requests([&] {
            ++shown;
            return std::string("shown");
        });
        struct stat info {};
        ASSERT_EQ(::stat((runtime / "velmora-test-show.sock").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Asked twice to show that the holder goes on serving after its first answer. The count of
        // 2 also shows that the request made before there was a holder was not kept for later.
        EXPECT_EQ(platform::ask_running_copy_to_show("velmora-test-show", 2s), "shown");
        EXPECT_EQ(platform::ask_running_copy_to_show("velmora-test-show", 2s), "shown");
        EXPECT_EQ(shown, 2);
    }
    // The holder was destroyed at the end of the block; a socket file left behind would look like
    // a running copy.
    EXPECT_FALSE(std::filesystem::exists(runtime / "velmora-test-show.sock")) << "the socket goes with the holder";
    EXPECT_FALSE(platform::ask_running_copy_to_show("velmora-test-show", 200ms).has_value());
}

} // namespace
} // namespace velmora::launcher
