// The ENEX upload: the request it sends and how it reads every kind of
// reply, against a loopback stub; flat memory for a 1 GiB file; and the
// real server's import route, job status and administrator rule.

#include "client_test_support.hpp"
#include "support/http_stub.hpp"
#include "support/real_server.hpp"

#include "upload/upload_enex.hpp"

#include "velmora/common/strict_json.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using test::HttpStub;

// A reply with just these five members is accepted; the client's answer fills in the other five
// with empty lists and zeros.
std::string five_members = R"({"notebook_id":7,"notebook_name":"Imported","notes_imported":3,"attachments_imported":1,"errors":["w"]})";

// The page's answer or the failure text.
struct Uploaded {
    bool ok;
    std::string text;
};

// Folds success and failure into one text, so a table case can compare either with a single
// string.
Uploaded upload(upload::UploadEnexArgs const& args)
{
    auto result = upload::upload_enex_file(args);
    if (!result)
        return { false, result.error().display() };
    return { true, to_compact(*result) };
}

struct Part {
    std::string headers;
    std::string content;
};

// The parts of a multipart/form-data body, split at its boundary.
std::vector<Part> parts_of(HttpStub::Request const& request)
{
    auto const* type = request.header("Content-Type");
    // Without a multipart content type there are no parts, and the caller's check on their number
    // fails.
    if (!type || !type->starts_with("multipart/form-data; boundary="))
        return {};
    // The boundary is what follows the first equals sign; in the body it is preceded by two
    // hyphens, so boundary=abc is searched as "--abc".
    auto const delimiter = "--" + type->substr(type->find('=') + 1);
    std::vector<Part> parts;
    auto at = request.body.find(delimiter);
    while (at != std::string::npos) {
        auto const start = at + delimiter.size();
        // Two more hyphens after the delimiter mark the closing one.
        if (request.body.compare(start, 2, "--") == 0)
            break;
        // The line break before a delimiter belongs to the delimiter, so it is searched along with
        // it and stays out of the part's content.
        auto const next = request.body.find("\r\n" + delimiter, start);
        // A part with no delimiter after it was cut off and is dropped.
        if (next == std::string::npos)
            break;
        // Skips the line break that ends the delimiter line. With start 10 and next 50 this takes
        // 38 characters from 12, that is 12 to 49.
        auto const part = request.body.substr(start + 2, next - start - 2);
        // Only the first blank line separates headers from content; later ones are part of the
        // content.
        auto const split = part.find("\r\n\r\n");
        parts.push_back({ part.substr(0, split), part.substr(split + 4) });
        // Steps over the line break, so that at points to a delimiter again, as the top of the
        // loop expects.
        at = next + 2;
    }
    return parts;
}

TEST(UploadRules, UrlFileNameAndReasonPhrase)
{
    struct UrlCase {
        std::string server_url;
        std::optional<std::string> job_id;
        std::string expected;
    };
    // Trailing slashes of the server URL are dropped, however many there are. A job id with an
    // underscore, a space or a non-ASCII letter, or an empty one, is left out of the query
    // altogether instead of being escaped.
    std::vector<UrlCase> const urls = {
        { "http://h:1///", "3f2a-BC-9", "http://h:1/api/admin/import-enex?job_id=3f2a-BC-9" },
        { "http://h:1", "0b7e0a8c-5d1e-4c1f-9a7e-1f2d3c4b5a69", "http://h:1/api/admin/import-enex?job_id=0b7e0a8c-5d1e-4c1f-9a7e-1f2d3c4b5a69" },
        { "http://h:1/", "a_b", "http://h:1/api/admin/import-enex" },
        { "http://h:1/", "", "http://h:1/api/admin/import-enex" },
        { "http://h:1/", "é", "http://h:1/api/admin/import-enex" },
        { "http://h:1/", "a b", "http://h:1/api/admin/import-enex" },
        { "http://h:1/", std::nullopt, "http://h:1/api/admin/import-enex" },
    };
    for (auto const& c : urls)
        EXPECT_EQ(upload::upload_url(c.server_url, c.job_id), c.expected);

    // The name is the last path component, with a trailing slash or "." skipped. A path that ends
    // in ".." or has no component falls back to upload.enex.
    std::vector<std::pair<std::string, std::string>> const names = {
        { "/home/x/exports/clinic.enex", "clinic.enex" }, { "a/b/", "b" }, { "a/./c.enex", "c.enex" }, { "a/b/.", "b" },
        { "a/b/..", "upload.enex" }, { "/", "upload.enex" }, { "", "upload.enex" }, { "plain.enex", "plain.enex" },
    };
    for (auto const& [path, name] : names)
        EXPECT_EQ(upload::upload_file_name(path), name) << path;

    EXPECT_EQ(upload::reason_phrase(403), "Forbidden");
    EXPECT_EQ(upload::reason_phrase(413), "Payload Too Large");
    // An unknown status has no phrase, which is why the 599 case further down expects "server
    // returned 599: odd" with nothing between number and colon.
    EXPECT_EQ(upload::reason_phrase(599), "");
}

// GoogleTest builds a new fixture for each test, so the files of one test are not seen by another.
class Upload : public testing::Test {
protected:
    fs::path enex(std::string const& contents)
    {
        return m_dir.write_file("exports/clinic.enex", contents);
    }
    upload::UploadEnexArgs args(std::string server_url, fs::path const& file) const
    {
        // The two unset members are the notebook name and the job id; tests that need them assign
        // them by name.
        return { std::move(server_url), "tok123", file.string(), std::nullopt, std::nullopt };
    }
    test::TempDir m_dir;
};

TEST_F(Upload, SendsTheFileAsOneStreamedPartWithItsLength)
{
    std::string contents(1'000'000, '\0');
    // Gives 0, 138, 25 and so on, repeating every 251 bytes. That period does not divide
    // power-of-two buffer sizes, so a lost or repeated block would shift the pattern. All values
    // from 0 to 250 occur, among them NUL, CR and LF, which a text-minded copy would damage.
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>((i * 7919) % 251);
    auto const file = enex(contents);
    HttpStub stub(200, five_members);
    auto request_args = args(stub.url() + "///", file);
    request_args.job_id = "3f2a-BC-9";
    // A name of spaces only counts as none: the request below must hold the file part alone.
    request_args.notebook_name = "  ";
    ASSERT_TRUE(upload(request_args).ok);

    auto const requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/admin/import-enex?job_id=3f2a-BC-9");
    ASSERT_NE(request.header("Authorization"), nullptr);
    EXPECT_EQ(*request.header("Authorization"), "Bearer tok123");
    ASSERT_NE(request.header("Content-Length"), nullptr);
    // The length must be known before sending although the file is streamed, so it has to cover
    // the multipart framing as well as the file.
    EXPECT_EQ(*request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.header("Transfer-Encoding"), nullptr);
    // The stub sends no interim 100 reply, so a client asking for one would hold back the body and
    // wait.
    EXPECT_EQ(request.header("Expect"), nullptr);
    auto const parts = parts_of(request);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"file\"; filename=\"clinic.enex\"\r\nContent-Type: application/octet-stream");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both megabyte-long binary strings
    // on a mismatch.
    EXPECT_TRUE(parts[0].content == contents) << "the part does not hold the file's exact bytes";

    // Another job id leaves the query out; a padded docket name goes as it is.
    HttpStub second(200, five_members);
    auto named = args(second.url(), file);
    named.job_id = "a_b";
    named.notebook_name = " X ";
    ASSERT_TRUE(upload(named).ok);
    auto const named_request = second.requests().at(0);
    EXPECT_EQ(named_request.target, "/api/admin/import-enex");
    auto const named_parts = parts_of(named_request);
    // The name travels as a second part after the file, with its spaces kept.
    ASSERT_EQ(named_parts.size(), 2u);
    EXPECT_EQ(named_parts[1].headers, "Content-Disposition: form-data; name=\"notebook_name\"");
    EXPECT_EQ(named_parts[1].content, " X ");
}

TEST_F(Upload, ReadsEveryKindOfReply)
{
    auto const file = enex("<en-export/>");
    // What five_members turns into: its own values first, then the defaults, in the order the
    // client's answer uses.
    std::string const full = R"({"notebook_id":7,"notebook_name":"Imported","notes_imported":3,"attachments_imported":1,"errors":["w"],"notebooks":[],"templates_imported":0,"patient_notes_routed":0,"masters_generated":0,"error_details":[]})";
    struct Case {
        int status;
        std::string body;
        std::string expected; // the answer, or the failure text
        bool ok;
    };
    // The third case sends its members shuffled, with the unknown "x" and "extra" and no "phase":
    // the answer restores the order, drops the unknown ones and sets phase to an empty string. An
    // invalid byte in an error body becomes U+FFFD, the bytes EF BF BD. A notebook_id of -3 is
    // accepted, while a notes_imported of -1 is not.
    std::vector<Case> const cases = {
        { 200, five_members, full, true },
        { 201, five_members, full, true },
        { 200,
            R"({"error_details":[{"title":"T","message":"M"}],"masters_generated":2,"notebooks":[{"is_patient_docket":true,"notes":4,"notebook_name":"Roe","notebook_id":-3,"x":1}],"errors":[],"attachments_imported":0,"notes_imported":4,"notebook_name":"Roe","notebook_id":-3,"extra":{}})",
            R"({"notebook_id":-3,"notebook_name":"Roe","notes_imported":4,"attachments_imported":0,"errors":[],"notebooks":[{"notebook_id":-3,"notebook_name":"Roe","notes":4,"is_patient_docket":true}],"templates_imported":0,"patient_notes_routed":0,"masters_generated":2,"error_details":[{"title":"T","message":"M","phase":""}]})",
            true },
        { 403, R"({"error":"forbidden: admin role required for backup operations","code":"forbidden"})",
            R"(server returned 403 Forbidden: {"error":"forbidden: admin role required for backup operations","code":"forbidden"})", false },
        { 400, "bad \xff body", "server returned 400 Bad Request: bad \xef\xbf\xbd body", false },
        { 599, "odd", "server returned 599: odd", false },
        { 200, "<html>oops</html>", "parse server response: ", false },
        { 200, R"({"notebook_name":"x","notes_imported":1,"attachments_imported":0,"errors":[]})", "parse server response: missing field `notebook_id`", false },
        { 200, R"({"notebook_id":1,"notebook_name":"x","notes_imported":-1,"attachments_imported":0,"errors":[]})", "parse server response: ", false },
    };
    for (auto const& c : cases) {
        HttpStub stub(c.status, c.body);
        auto const result = upload(args(stub.url(), file));
        ASSERT_EQ(result.ok, c.ok) << c.body << ": " << result.text;
        auto const& text = result.text;
        // An expectation ending in a colon and a space is only a prefix: some detail must follow,
        // but its wording is left open.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(text.starts_with(c.expected) && text.size() > c.expected.size()) << text;
        else
            EXPECT_EQ(text, c.expected);
    }
}

TEST_F(Upload, FailsBeforeSendingWhenTheFileOrServerIsMissing)
{
    HttpStub stub(200, five_members);
    auto const missing = (m_dir / "nope.enex").string();
    auto const result = upload(args(stub.url(), missing));
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.text, "open " + missing + ": No such file or directory (os error 2)");
    // No connection at all, which shows that the file is opened before the server is contacted.
    EXPECT_EQ(stub.connections(), 0u);

    // A port nobody listens on: the client's own text after the URL.
    auto const file = enex("<en-export/>");
    unsigned short closed_port = 0;
    {
        // Lives only in this block: it gets a port from the system and gives it back on
        // destruction, which leaves a port number with no listener.
        HttpStub gone(200, "");
        closed_port = gone.port();
    }
    auto const refused = upload(args("http://127.0.0.1:" + std::to_string(closed_port), file));
    ASSERT_FALSE(refused.ok);
    // The text after this prefix comes from the failed connection, so the test only asks that
    // there is some.
    auto const prefix = "upload to http://127.0.0.1:" + std::to_string(closed_port) + "/api/admin/import-enex: ";
    EXPECT_TRUE(refused.text.starts_with(prefix) && refused.text.size() > prefix.size()) << refused.text;
}

// Only an http:// or https:// URL (in any case) is posted to; anything else
// is refused before the file is opened or a connection made, since an HTTP
// library would read "127.0.0.1:PORT" as plain http and send the token.
TEST_F(Upload, RefusesAServerUrlWithoutHttpScheme)
{
    HttpStub stub(200, five_members);
    auto const file = enex("<en-export/>");
    auto const port = std::to_string(stub.port());
    struct Case {
        std::string url;
        bool sent;
    };
    std::vector<Case> const cases = {
        { "127.0.0.1:" + port, false },
        { "localhost:" + port, false },
        { "//127.0.0.1:" + port, false },
        { " http://127.0.0.1:" + port, false },
        { "ftp://127.0.0.1:" + port, false },
        { "file:///etc/passwd", false },
        { "httpx://127.0.0.1:" + port, false },
        { "http:/127.0.0.1:" + port, false },
        { "", false },
        { "http://127.0.0.1:" + port, true },
        { "HTTP://127.0.0.1:" + port, true },
        { "hTtP://127.0.0.1:" + port + "/", true },
    };
    // Counts the accepted cases so far. Comparing it with the stub's total after each case also
    // catches a refused URL that reached the stub after all, since most of them name its port.
    std::size_t expected_requests = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // A missing file shows that the refusal comes before the file is opened.
        auto const result = upload(args(c.url, c.sent ? file.string() : (m_dir / "nope.enex").string()));
        if (c.sent) {
            ++expected_requests;
            EXPECT_TRUE(result.ok) << result.text;
        } else {
            EXPECT_FALSE(result.ok);
            // The message quotes the full upload address, import path included, not the server URL
            // as it was given.
            EXPECT_EQ(result.text, "upload to " + upload::upload_url(c.url, std::nullopt) + ": a server URL must be an http:// or https:// address");
        }
        EXPECT_EQ(stub.requests().size(), expected_requests);
    }
}

TEST_F(Upload, TheTokenStaysOutOfTheLog)
{
    auto const file = enex("<en-export/>");
    HttpStub stub(403, R"({"error":"no","code":"forbidden"})");
    json const call = { { "args", { { "server_url", stub.url() }, { "bearer_token", "tok-secret-4711" }, { "file_path", file.string() }, { "notebook_name", nullptr }, { "job_id", nullptr } } } };
    // Run as a separate program with the fixture's folder as its home, so its log file ends up
    // where the test can read it below.
    auto const result = test::run_command(test::invoke_binary(), test::client_environment(m_dir.path(), { "upload_enex_file", call.dump() }), std::chrono::seconds(20));
    EXPECT_EQ(result.exit_code, 1);
    // The program prints the failure as a JSON string, so the quotes of the server's reply arrive
    // escaped.
    EXPECT_EQ(result.out, "\"server returned 403 Forbidden: {\\\"error\\\":\\\"no\\\",\\\"code\\\":\\\"forbidden\\\"}\"\n");
    auto const log = test::read_file(m_dir / "data" / "velmora" / "velmora.log");
    EXPECT_EQ(log.find("tok-secret-4711"), std::string::npos);
    // Shows that the request did go out, so the log that was searched belongs to a run that used
    // the token.
    EXPECT_EQ(stub.requests().size(), 1u);
}

// The peak resident size of a child process that uploads a 1 GiB sparse
// file grows by far less than the file.
TEST_F(Upload, MemoryStaysFlatForAGibibyte)
{
    auto const file = m_dir / "big.enex";
    {
        int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length to 1,073,741,824 bytes without writing them; the file reads as zeros and
        // takes hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, std::int64_t(1) << 30), 0);
        ::close(fd);
    }
    // Not serving yet: fork copies only the calling thread, and a lock held by the stub's thread
    // at that moment would stay locked in the child. The port already listens, so the child's
    // connection waits until serve() is called.
    HttpStub stub(200, five_members, HttpStub::Body::Discard, false);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    auto const request_args = args(stub.url(), file);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, so it neither goes on into the test runner nor runs destructors
    // that belong to the parent, such as the one removing the temporary folder.
    if (child == 0) {
        ::close(pipe_fds[0]);
        // ru_maxrss is a peak that never falls, counted in KiB on Linux. Taking it before and
        // after leaves out what the child inherited from the test process.
        rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        auto const result = upload::upload_enex_file(request_args);
        ::getrusage(RUSAGE_SELF, &after);
        // A failed upload reports -1, which the parent tells apart from real growth.
        long const grown_kib = result ? after.ru_maxrss - before.ru_maxrss : -1;
        [[maybe_unused]] auto written = ::write(pipe_fds[1], &grown_kib, sizeof grown_kib);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    stub.serve();
    long grown_kib = -2;
    pollfd ready { pipe_fds[0], POLLIN, 0 };
    // A child that dies early also wakes the poll: the parent has closed its own write end, so the
    // pipe hangs up, and the read below then returns 0 and fails its check.
    ASSERT_EQ(::poll(&ready, 1, 120'000), 1) << "the upload did not end in time";
    ASSERT_EQ(::read(pipe_fds[0], &grown_kib, sizeof grown_kib), static_cast<ssize_t>(sizeof grown_kib));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GE(grown_kib, 0) << "the upload failed";
    // The limit is 64 MiB, a sixteenth of the file, so holding the file in memory would go far
    // beyond it.
    EXPECT_LT(grown_kib, 64 * 1024);
    auto const requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    // More than the file's size, because the multipart headers and delimiters count as body too.
    EXPECT_GT(requests[0].body_size, std::uint64_t(1) << 30);
}

struct HttpReply {
    // Stays 0 when the transfer itself fails, so a comparison with 200 covers that case too.
    long status = 0;
    std::string body;
};

// The write callback for libcurl, which may call it several times for one reply, so it appends.
// Returning any other number than the bytes handed over would make libcurl abort the transfer.
size_t keep(char* bytes, size_t size, size_t count, void* data)
{
    static_cast<std::string*>(data)->append(bytes, size * count);
    return size * count;
}

HttpReply http(std::string const& method, std::string const& url, std::string const& token = {}, std::optional<json> const& body = std::nullopt)
{
    HttpReply reply;
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    // Kept in a variable until the transfer is over, because CURLOPT_POSTFIELDS stores only the
    // pointer.
    auto const text = body ? body->dump() : std::string();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (body)
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    // Freed only after the transfer, since libcurl uses the list itself and not a copy.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return reply;
}

// Returns an empty string when the sign-in fails. The check is EXPECT because GoogleTest's ASSERT
// macros return without a value and cannot be used in a function that returns a string.
std::string sign_in(std::string const& server, std::string const& email, std::string const& password)
{
    auto const reply = http("POST", server + "/api/auth/login", {}, json { { "email", email }, { "password", password } });
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? json::parse(reply.body)["token"].get<std::string>() : std::string();
}

TEST_F(Upload, RealServerImportsAndKeepsItsAdministratorRule)
{
    test::Server server;
    auto const admin = sign_in(server.url(), test::admin_email, test::admin_password);
    ASSERT_FALSE(admin.empty());
    std::string enex_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
                            "<en-export export-date=\"20240101T000000Z\" application=\"Evernote\">\n";
    for (auto const* title : { "First visit", "Second visit" })
        enex_text += std::string("<note><title>") + title
            + "</title><content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\"><en-note><p>Seen.</p></en-note>]]></content></note>\n";
    enex_text += "</en-export>\n";
    auto const file = enex(enex_text);

    upload::UploadEnexArgs request_args { server.url() + "/", admin, file.string(), std::nullopt, "0b7e0a8c-5d1e-4c1f-9a7e-1f2d3c4b5a69" };
    auto const answer = upload::upload_enex_file(request_args);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["notes_imported"], 2);
    EXPECT_FALSE((*answer)["notebook_name"].get<std::string>().empty());
    // The members are gathered in the order the answer holds them, so the comparison pins their
    // order as well as their names.
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "notebook_id", "notebook_name", "notes_imported", "attachments_imported", "errors", "notebooks",
                        "templates_imported", "patient_notes_routed", "masters_generated", "error_details" }));
    // Adds up the notes over all notebooks, so the check holds however the server spreads the two
    // notes among them.
    std::uint64_t notebook_notes = 0;
    for (auto const& notebook : (*answer)["notebooks"])
        notebook_notes += notebook["notes"].get<std::uint64_t>();
    EXPECT_EQ(notebook_notes, 2u) << answer->dump();

    // Asks for the job under the id sent with the upload, which shows that the server took it from
    // the query.
    auto const job = http("GET", server.url() + "/api/admin/import-enex/jobs/0b7e0a8c-5d1e-4c1f-9a7e-1f2d3c4b5a69", admin);
    ASSERT_EQ(job.status, 200) << job.body;
    EXPECT_EQ(json::parse(job.body)["phase"], json({ { "kind", "complete" } })) << job.body;

    auto const created = http("POST", server.url() + "/api/admin/users", admin,
        json { { "email", "doctor@clinic.test" }, { "display_name", "Doctor" }, { "role", "doctor" }, { "password", "another long password" } });
    ASSERT_EQ(created.status, 200) << created.body;
    // Only the token changes; file, URL and job id stay the same, so the refusal comes from the
    // account's role.
    request_args.bearer_token = sign_in(server.url(), "doctor@clinic.test", "another long password");
    auto const refused = upload::upload_enex_file(request_args);
    ASSERT_FALSE(refused);
    // The same text as the 403 case in the stub's table, which ties that scripted reply to what
    // the real server sends.
    EXPECT_EQ(refused.error().display(), R"(server returned 403 Forbidden: {"error":"forbidden: admin role required for backup operations","code":"forbidden"})");
}

} // namespace
} // namespace velmora
