// The real GTK backend under a private X server, serving the fixture page,
// with a real velmora-server on loopback. The page runs its checks and
// reports one JSON object through the bridge; the recorders stand in for
// the desktop's dialogs, notifications and launcher.

#include "shell/shell_run.hpp"
#include "support/real_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <regex>

namespace velmora::test {
namespace {

using nlohmann::json;

// Answers every request with an empty 200 (and a wildcard CORS header) and
// keeps the Origin header each one carried.
class OriginRecorder {
public:
    // Port zero, left so by the empty initialiser, lets the kernel pick a free one, and
    // getsockname() reads it back for url(). The socket listens before the thread starts, so a
    // request sent straight after construction waits in the backlog instead of being refused. A
    // failure of any of the three calls throws.
    OriginRecorder()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_socket, 8) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("recorder socket");
        m_port = ntohs(address.sin_port);
        // Started last: serve() uses the lock and the list, which are declared after the thread
        // but are already built once the constructor's body runs.
        m_thread = std::thread([this] { serve(); });
    }
    // The flag ends the loop if the thread is busy with a connection; shutdown() wakes it if it is
    // blocked in accept(), which then fails and makes serve() return. Without that wake-up join()
    // would wait for a client that never comes. The join must come before the members go, since
    // the thread uses them.
    ~OriginRecorder()
    {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/origin"; }
    // Returns a copy made under the lock, because the serving thread may append at the same time.
    std::vector<std::string> origins() const
    {
        std::lock_guard guard(m_lock);
        return m_origins;
    }

private:
    // Handles one connection at a time, one request on each, until accept() fails or the flag is
    // set.
    void serve()
    {
        while (!m_stopping) {
            int const connection = ::accept(m_socket, nullptr, nullptr);
            if (connection < 0)
                return;
            // A client that connects and stays silent would hold up the only thread for good.
            // After five seconds without data recv() fails, the read loop ends and the reply goes
            // out anyway.
            timeval timeout { 5, 0 };
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            std::string request;
            char buffer[4096];
            // The head may arrive in pieces, so the whole text so far is searched, which also
            // finds a blank line split between two reads. A body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto const got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::smatch match;
            if (std::regex_search(request, match, std::regex(R"(\r\n[Oo]rigin: ([^\r]*)\r\n)"))) {
                // Stored before the reply is sent, so a page that has its answer can count on the
                // origin being in the list.
                std::lock_guard guard(m_lock);
                m_origins.push_back(match[1]);
            }
            // "Connection: close" matches the loop, which reads a single request per connection.
            // MSG_NOSIGNAL below turns a client that has already gone into a failed send instead
            // of a SIGPIPE that would end the test program.
            std::string_view const reply = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    int m_socket = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
    // Mutable so that the const origins() can take it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_origins;
};

// One run of the "main" scenario serves every test of the suite.
class WindowTest : public ::testing::Test {
protected:
    // Does everything that needs a live window, then stops the host; the tests only look at what
    // was kept. The servers and the home folder come first because their addresses and paths go
    // into the setup.
    static void SetUpTestSuite()
    {
        s_x_server = new XvfbServer;
        s_server = new Server;
        s_recorder = new OriginRecorder;
        s_home = new TempDir;
        // Only the paths are made here, not the files: the recorder hands them out as the dialog's
        // answer, and the bridge checks compare against the same list.
        s_open_paths = { (s_home->path() / "a.enex").string(), (s_home->path() / "b.ENEX").string() };
        // "confirm" is false because the host falls back to true, so a false seen by the page must
        // have come from this setup.
        json setup = {
            { "page", { { "scenario", "main" }, { "serverUrl", s_server->url() }, { "recorderUrl", s_recorder->url() }, { "email", admin_email }, { "password", admin_password },
                          { "exportDir", (s_home->path() / "export").string() } } },
            { "dialogs", { { "open_paths", s_open_paths }, { "save_path", "/tmp/chosen.md" }, { "confirm", false }, { "prompt", "typed" } } },
        };
        // Opened attachments go below the run's own folder.
        std::filesystem::create_directories(s_home->path() / "tmp");
        s_run = new ShellHostRun(*s_x_server, s_home->path(), setup, { { "TMPDIR", (s_home->path() / "tmp").string() } });
        // Null when no report came in time; SetUp() then fails each test with the host's output.
        // The clicks wait for the report so that their launches follow the page's own in
        // launched.txt.
        s_report = new json(s_run->wait_report());
        // Pop-ups need a real gesture: a click on the button that calls
        // window.open(), on a target="_blank" link, and a Ctrl-click on a
        // plain link (the window sits at 0,0 on a bare X server).
        xdotool(*s_x_server, { "mousemove", "600", "50", "click", "1" });
        xdotool(*s_x_server, { "mousemove", "600", "150", "click", "1" });
        xdotool(*s_x_server, { "mousemove", "600", "250", "keydown", "ctrl", "click", "1", "keyup", "ctrl" });
        // Six is three launches by the page's own checks (mail address, folder, attachment) plus
        // three clicks. A timeout is not reported here: the launcher test compares the full list
        // and shows what is missing.
        wait_until([] { return s_run->recorded("launched.txt").size() >= 6; }, std::chrono::seconds(10));
        // xdotool prints one window id per line, so counting line breaks counts windows. This has
        // to happen before the stop, which takes the windows away.
        auto const windows = run_command("/usr/bin/xdotool", { .args = { "search", "--onlyvisible", "--name", "^Velmora$" }, .env = { { "DISPLAY", s_x_server->display() } } });
        s_titled_windows = std::count(windows.out.begin(), windows.out.end(), '\n');
        s_exit = s_run->stop();
    }
    // The run goes first, before the home folder, servers and display it was using. Its destructor
    // calls stop() again, which just returns the stored status.
    static void TearDownTestSuite()
    {
        delete s_run;
        delete s_report;
        delete s_home;
        delete s_recorder;
        delete s_server;
        delete s_x_server;
    }
    // A fatal failure here keeps the test body from running, so the tests can index the report
    // without checking for null first.
    void SetUp() override
    {
        ASSERT_FALSE(s_report->is_null()) << "no report from the page:\n" << s_run->output();
        ASSERT_FALSE(s_report->contains("crash")) << s_report->dump(2);
    }

    // Const, so that a lookup in one test cannot insert a key into the report all of them share.
    static json const& report() { return *s_report; }

    static inline XvfbServer* s_x_server = nullptr;
    static inline Server* s_server = nullptr;
    static inline OriginRecorder* s_recorder = nullptr;
    static inline TempDir* s_home = nullptr;
    static inline ShellHostRun* s_run = nullptr;
    static inline json* s_report = nullptr;
    // Neither -1 is a value the tests accept, so a set-up that ended early cannot pass for a clean
    // exit or a single window.
    static inline int s_exit = -1;
    static inline long s_titled_windows = -1;
    static inline std::vector<std::string> s_open_paths;
};

// The shape in which the page describes a rejection. An Error object gives isError true and type
// "object"; a plain string, as failed_with("x", false) expects, gives isError false and type
// "string".
json failed_with(std::string const& message, bool is_error = true)
{
    return { { "error", { { "isError", is_error }, { "type", is_error ? "object" : "string" }, { "message", message } } } };
}

TEST_F(WindowTest, CallsRoundTripAsValuesAndFailuresAsTexts)
{
    auto const& bridge = report()["bridge"];
    struct Case {
        char const* check;
        json expected;
    };
    // A braced list whose entries are all pairs starting with a string becomes a JSON object;
    // other lists become arrays. So { { "value", true } } is an object, while { 1, "two", nullptr
    // } stays an array.
    Case const cases[] = {
        { "atOnce", { { "value", true } } },
        { "log", { { "value", nullptr } } },
        { "task", { { "value", { { "list", { 1, "two", nullptr } }, { "nested", { { "ok", true } } } } } } },
        { "failure", failed_with("stat /nonexistent/velmora-fixture: No such file or directory (os error 2)") },
        // The bridge module turns every rejection into one plain string.
        { "wrapped", failed_with("stat /nonexistent/velmora-fixture: No such file or directory (os error 2)", false) },
        { "wrappedUnknown", failed_with("unknown command: no_such_command", false) },
        { "unknown", failed_with("unknown command: no_such_command") },
        { "wrongCase", failed_with("unknown command: Log_Frontend") },
        { "malformed", failed_with("malformed message: expected {cmd, args}") },
        { "refusedUrl", failed_with("opener.open_url: scheme not allowed") },
        { "refusedPath", failed_with("opener.open_path: not a folder: /etc/passwd") },
        { "mailto", { { "value", nullptr } } },
        { "folder", { { "value", nullptr } } },
        { "openDialog", { { "value", s_open_paths } } },
        { "openOne", { { "value", s_open_paths.front() } } },
        { "saveDialog", { { "value", "/tmp/chosen.md" } } },
        { "permissionGranted", { { "value", true } } },
        { "notify", { { "value", nullptr } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bridge[c.check], c.expected) << c.check;
}

// The large calls go as a request body to the app's own scheme: answered
// like the channel's, while a request without the bridge module's marker,
// or that is no call, runs nothing.
TEST_F(WindowTest, CallsCarriedAsARequestBodyAreRoutedLikeMessages)
{
    auto const& body = report()["body"];
    auto const exported = s_home->path() / "export";
    struct Case {
        char const* check;
        json expected;
    };
    // Entries with "value" or "error" have the same shape as the channel's results; those with
    // "status" and "text" show the bare HTTP answer, where a refused call is a 422 with the reason
    // as its body.
    Case const cases[] = {
        { "exported", { { "value", { { "destination", (exported / "one" / "t.md").string() }, { "kind", "markdown" } } } } },
        { "longerThanTheBody", { { "status", 422 }, { "text", "malformed Velmora-Message-Length header" } } },
        { "failure", failed_with("attachment a.png: base64 decode: invalid length 3: not a multiple of 4", false) },
        { "unmarked", { { "status", 422 }, { "text", "not a native call" } } },
        { "get", { { "status", 422 }, { "text", "not a native call" } } },
        { "malformed", { { "status", 422 }, { "text", "malformed message: expected {cmd, args}" } } },
        { "unknown", { { "status", 422 }, { "text", "unknown command: no_such_command" } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(body[c.check], c.expected) << c.check;
    EXPECT_EQ(read_text(exported / "one" / "t.md"), "body text");
    // The length is given because the first byte is zero: a plain C string would end there and
    // compare as empty.
    EXPECT_EQ(read_text(exported / "one" / "media" / "a.png"), std::string("\x00\x01\xff", 3));
    // For "two" just the note must be absent, so the folder itself may exist; "three" must not
    // exist at all.
    EXPECT_FALSE(std::filesystem::exists(exported / "two" / "t.md"));
    EXPECT_FALSE(std::filesystem::exists(exported / "three"));

    // The attachment's bytes came raw after the message; the launcher got the file.
    auto const opened = body["opened"]["value"].get<std::string>();
    EXPECT_TRUE(std::regex_match(opened, std::regex(".*/velmora/scan-\\d+\\.png"))) << body["opened"];
    EXPECT_EQ(read_text(opened), std::string("\x00\x01\xff", 3));
    auto const launched = s_run->recorded("launched.txt");
    EXPECT_NE(std::find(launched.begin(), launched.end(), opened), launched.end());
}

TEST_F(WindowTest, ShellServicesReachTheirRecorders)
{
    auto const dialogs = s_run->recorded("dialogs.txt");
    // Fatal, since the lines below index up to 4. A missing recorder file reads as no lines and
    // stops here too.
    ASSERT_GE(dialogs.size(), 5u);
    EXPECT_EQ(dialogs[0], "open multiple=1 directory=0 filters=Evernote export:enex, default= title=");
    EXPECT_EQ(dialogs[2], "save default=note-2025-03-04.md");
    EXPECT_EQ(dialogs[3], "confirm Restoring replaces the entire server database. Continue?");
    EXPECT_EQ(dialogs[4], "prompt Name? default=default name");
    EXPECT_EQ(report()["page"]["confirmed"], false);
    EXPECT_EQ(report()["page"]["prompted"], "typed");

    auto const notifications = s_run->recorded("notifications.txt");
    EXPECT_EQ(notifications, (std::vector<std::string> { "bridge title|bridge body", "t|b" }));
    EXPECT_EQ(report()["page"]["notificationPermission"], "granted");
}

TEST_F(WindowTest, TheLauncherGetsOnlyTheAllowedTargetsAndLinksForANewWindow)
{
    // mailto: and the folder through the opener, the attachment opened by
    // the body road, then the clicks; the refused
    // file URL, the plain link, the pop-up without a gesture and the page's
    // own navigation to the server never reach it.
    EXPECT_EQ(s_run->recorded("launched.txt"),
        (std::vector<std::string> { "mailto:a@b.example", "/tmp", report()["body"]["opened"].value("value", ""), "https://example.org/", "https://example.net/blank",
            "https://example.com/ctrl" }));
    // The page sends the result as text, so this is the string "null" and not a JSON null.
    EXPECT_EQ(report()["policy"]["windowOpenReturned"], "null");
    // Only the main window exists.
    EXPECT_EQ(s_titled_windows, 1);
}

TEST_F(WindowTest, ThePolicyBlocksInlineScriptEvalAndFramesAndThePageStays)
{
    auto const& policy = report()["policy"];
    EXPECT_EQ(policy["inlineRan"], false);
    EXPECT_EQ(policy["evalBlocked"], true);
    // What a blocked frame holds is left open; the frame-src violation below is what shows that
    // the policy stopped it.
    EXPECT_NE(policy["frameText"], "frame");
    auto const violations = policy["violations"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(violations.begin(), violations.end(), "frame-src"), violations.end()) << policy.dump();
    EXPECT_EQ(policy["stayed"], true) << policy["href"];
    EXPECT_EQ(policy["href"], "velmora://app/");
}

TEST_F(WindowTest, TheRealServerAnswersTheAppOrigin)
{
    auto const& server = report()["server"];
    EXPECT_EQ(server["health"], json({ { "value", 200 } }));
    EXPECT_EQ(server["loginStatus"], 200);
    EXPECT_EQ(server["me"], json({ { "value", 200 } }));
    EXPECT_EQ(server["socket"], "welcome");
    EXPECT_EQ(server["recorder"], json({ { "value", 200 } }));
    // Comparing the whole list also shows that exactly one request carried an Origin, and that it
    // has no trailing slash, unlike the page's address.
    EXPECT_EQ(s_recorder->origins(), (std::vector<std::string> { "velmora://app" }));
}

TEST_F(WindowTest, APageOfTheAppOriginIsASecureContext)
{
    auto const& page = report()["page"];
    EXPECT_EQ(page["secure"], true);
    EXPECT_EQ(page["uuid"], true);
    EXPECT_EQ(page["origin"], "velmora://app");
}

TEST_F(WindowTest, TheSchemeAnswersRoutesAndStaleNamesWithTheSkeleton)
{
    auto const& scheme = report()["scheme"];
    auto const policy = read_text(VELMORA_APP_POLICY_FILE);
    for (char const* path : { "route", "staleScript" }) {
        EXPECT_EQ(scheme[path]["status"], 200) << path;
        EXPECT_EQ(scheme[path]["type"], "text/html") << path;
        EXPECT_EQ(scheme[path]["skeleton"], true) << path;
        // The policy file ends in a line break, which a header value cannot carry, so it is added
        // back before comparing.
        EXPECT_EQ(scheme[path]["policy"].get<std::string>() + "\n", policy) << path;
    }
    EXPECT_EQ(scheme["script"]["type"], "text/javascript");
    EXPECT_EQ(scheme["script"]["policy"], nullptr);
    EXPECT_EQ(scheme["icon"]["type"], "image/svg+xml");
}

// The status comes from the SIGTERM sent at the end of the suite's set-up, so it covers a host
// that had already handled dialogs, launches and clicks.
TEST_F(WindowTest, ClosingEndsTheProcessWithStatusZero)
{
    EXPECT_EQ(s_exit, 0) << s_run->output();
}

} // namespace
} // namespace velmora::test
