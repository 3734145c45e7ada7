// A clinic's day against the real binary, in a data folder whose name holds
// non-ASCII letters: the first administrator, staff of every role, dockets,
// notes with bodies, tags and attachments, search, an ENEX import, chat over
// the WebSocket, a kill during edits followed by a start that recovers with
// nothing acknowledged lost, and an encrypted backup restored onto an empty
// server. The same test runs against velmora-server.exe under Wine
// (server/tests/windows/windows_tests.cmake).

#include "test_support/enex_fixture.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/ws_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

// Its own namespace: the unity build compiles it with other test files.
namespace velmora::clinic_day_test {
namespace {

using namespace test;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Separates the parts of uploaded forms. The header names it as it stands, while the lines in the
// body put two more dashes in front. It must not occur inside any uploaded content, or the part
// would end early.
std::string const boundary = "----velmora-clinic-day";
std::string const admin_email = "admin@clinic.test";
// Every server in this test starts with this password for its first administrator, whatever the
// email.
std::string const admin_password = "admin password";
std::string const backup_password = "backup password";

Headers bearer(std::string const& token) { return { { "authorization", "Bearer " + token } }; }

// A failed sign-in is recorded but doesn't stop the test; the caller gets an empty token, and its
// later requests are then sent with that.
std::string sign_in(unsigned short port, std::string const& email, std::string const& password)
{
    auto reply = http_post_json(port, "/api/auth/login", Json { { "email", email }, { "password", password } }.dump());
    EXPECT_EQ(reply.status, 200u) << email << ": " << reply.body;
    return reply.status == 200 ? Json::parse(reply.body)["token"].get<std::string>() : std::string();
}

// Builds one part of a form, without the closing line that post_form adds. Names go between the
// quotes unescaped, so they must hold no quotes or line breaks. The value is joined as a
// std::string, which keeps its NUL bytes, and the line break after it belongs to the next
// separator.
std::string form_part(std::string const& name, std::string const& value, std::string const& file_name = {})
{
    auto disposition = "form-data; name=\"" + name + "\"" + (file_name.empty() ? "" : "; filename=\"" + file_name + "\"");
    return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + value + "\r\n";
}

HttpResponse post_form(unsigned short port, std::string const& target, std::string const& token, std::string parts)
{
    // The separator with two dashes at its end closes the form, so parts must be one or more
    // complete results of form_part joined together.
    return http_request(port, { "POST", target, parts + "--" + boundary + "--\r\n",
                                  { { "authorization", "Bearer " + token }, { "content-type", "multipart/form-data; boundary=" + boundary } }, 120s });
}

std::unique_ptr<ServerProcess> start_server(fs::path const& data_dir, std::string const& email)
{
    return ServerProcess::start({ .extra_args = { "--bootstrap-admin-email", email, "--bootstrap-admin-password", admin_password },
                                    .data_dir = data_dir },
        60s);
}

// The body text of a note as the server serves it.
std::string note_body(unsigned short port, std::string const& token, std::string const& note_id)
{
    auto reply = http_get(port, "/api/notes/" + note_id, bearer(token));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.status == 200 ? Json::parse(reply.body)["body"].get<std::string>() : std::string();
}

// The stages build on one another, so their order matters. Of the three notes, the first carries
// the attachment, the second is edited until the kill, and the third stays untouched, to be
// compared after the recovery and searched for after the restore.
TEST(ClinicDay, AWholeDayInANonAsciiFolderSurvivesAKillAndARestore)
{
    TempDir dir;
    // A u8 literal tells the path that its text is UTF-8, so the accented letter doesn't depend on
    // the platform's narrow character set.
    auto const data_dir = dir / fs::path(u8"Données de la clinique");
    auto server = start_server(data_dir, admin_email);
    auto port = server->port();
    auto admin = sign_in(port, admin_email, admin_password);
    // Finding the database under the same path shows that the server read the folder name from its
    // command line unchanged.
    EXPECT_TRUE(fs::exists(data_dir / "server.db"));

    // Staff of every role, each signing in.
    std::map<std::string, std::string> tokens;
    for (std::string role : { "doctor", "nurse", "intake", "admin" }) {
        // The 2 keeps these accounts apart from the first administrator, since the role admin
        // would otherwise give the same address.
        auto email = role + "2@clinic.test";
        auto created = http_post_json(port, "/api/admin/users",
            Json { { "email", email }, { "display_name", "Dr " + role }, { "role", role }, { "password", role + " password" } }.dump(), bearer(admin));
        ASSERT_EQ(created.status, 200u) << created.body;
        tokens[role] = sign_in(port, email, role + " password");
    }
    EXPECT_EQ(http_get(port, "/api/admin/users", bearer(tokens["doctor"])).status, 403u);

    // A docket, notes with bodies and tags, an attachment, and search.
    auto docket = http_post_json(port, "/api/notebooks", R"({"name":"Visites"})", bearer(admin));
    ASSERT_EQ(docket.status, 200u) << docket.body;
    auto docket_id = Json::parse(docket.body)["id"].get<std::int64_t>();
    std::vector<std::string> notes;
    for (int i = 0; i < 3; ++i) {
        auto note = http_post_json(port, "/api/notes",
            Json { { "notebook_id", docket_id }, { "title", "Visite " + std::to_string(i) }, { "body", "# Visite\nTension normale, fièvre " + std::to_string(i) },
                { "tags", { "suivi", "café" } } }
                .dump(),
            bearer(admin));
        ASSERT_EQ(note.status, 200u) << note.body;
        notes.push_back(Json::parse(note.body)["id"].get<std::string>());
    }
    std::string scan(70'000, '\0');
    // The pattern runs through every byte value, NUL and line breaks included, so a text
    // conversion along the way would show. Multiplying by 7 alone would repeat every 256 bytes;
    // the second term shifts it, so byte 0 is 0 but byte 256 is 1, and a misplaced block is
    // noticed as well.
    for (std::size_t i = 0; i < scan.size(); ++i)
        scan[i] = static_cast<char>(i * 7 + i / 251);
    auto attached = post_form(port, "/api/notes/" + notes[0] + "/attachments", admin, form_part("file", scan, "radio é.bin"));
    ASSERT_EQ(attached.status, 200u) << attached.body;
    auto attachment_id = std::to_string(Json::parse(attached.body)["id"].get<std::int64_t>());
    auto downloaded = http_get(port, "/api/attachments/" + attachment_id, bearer(admin));
    EXPECT_EQ(downloaded.status, 200u);
    EXPECT_EQ(downloaded.body, scan);
    // %C3%A8 is the percent-encoded UTF-8 form of the letter è, so the query searches for
    // "fièvre", a word in the body of each of the three notes.
    auto found = http_get(port, "/api/search?q=fi%C3%A8vre", bearer(admin));
    ASSERT_EQ(found.status, 200u) << found.body;
    EXPECT_NE(found.body.find(notes[2]), std::string::npos) << found.body;
    auto tags = http_get(port, "/api/tags", bearer(admin));
    EXPECT_NE(tags.body.find("café"), std::string::npos) << tags.body;

    // An ENEX import.
    auto enex = enex_document({ { .title = "Ancien dossier", .tags = { "import" } }, { .title = "Appel" } });
    // The file and the name of the docket for the imported notes travel as two parts of one form.
    auto imported = post_form(port, "/api/admin/import-enex", admin, form_part("file", enex, "export.enex") + form_part("notebook_name", "Archives"));
    ASSERT_EQ(imported.status, 200u) << imported.body;
    EXPECT_EQ(Json::parse(imported.body)["notes_imported"], 2);

    // Chat over the WebSocket between two of the staff.
    {
        auto doctor = WsClient::connect(port, "/api/realtime?token=" + tokens["doctor"]);
        // Each expect takes the next message from the socket, so the greeting has to be read
        // before anything else can be checked.
        EXPECT_EQ(Json::parse(doctor->expect())["type"], "welcome");
        auto nurse = WsClient::connect(port, "/api/realtime?token=" + tokens["nurse"]);
        EXPECT_EQ(Json::parse(nurse->expect())["type"], "welcome");
        // The doctor connected first and is therefore told when the nurse joins. This message has
        // to be taken off the socket here, or it would be mistaken for the chat message below.
        EXPECT_EQ(Json::parse(doctor->expect())["type"], "presence.joined");
        nurse->send(Json { { "type", "chat.send" }, { "to", nullptr }, { "body", "salle 2 libre" } }.dump());
        auto echo = Json::parse(nurse->expect());
        EXPECT_EQ(echo["body"], "salle 2 libre");
        // The sender gets the message back too, and both sockets must receive the same content,
        // including the fields set by the server.
        EXPECT_EQ(Json::parse(doctor->expect()), echo);
    }

    // Edits acknowledged one after another until the process is killed
    // mid-stream: a start that follows serves the last acknowledged body or
    // a later one sent, never an older one.
    std::atomic<int> acknowledged = -1;
    // Guards the progress that the main thread waits for. The counter is atomic but is still
    // changed under this lock; otherwise a change between the waiter's check and its sleep could
    // go unnoticed.
    std::mutex progress;
    std::condition_variable edit_acknowledged;
    bool editor_ended = false;
    std::atomic<bool> stop_editing = false;
    // Sends one edit at a time and goes on only after a 200, so at most one edit is unconfirmed
    // when the kill comes. If version 7 was confirmed, the note can hold 7, or 8 if that was
    // stored before its reply got out.
    auto edit = [&] {
        for (int version = 0; !stop_editing; ++version) {
            auto body = Json { { "title", "Visite 1" }, { "body", "version " + std::to_string(version) } }.dump();
            // The kill cuts the request in flight: its connection is reset
            // or closed, and that edit counts as never acknowledged.
            try {
                auto reply = http_request(port, { "PATCH", "/api/notes/" + notes[1], body, { { "authorization", "Bearer " + admin }, { "content-type", "application/json" } }, 10s });
                if (reply.status != 200)
                    return;
            } catch (std::exception const&) {
                return;
            }
            {
                std::lock_guard lock(progress);
                acknowledged = version;
            }
            edit_acknowledged.notify_all();
        }
    };
    // Whichever way edit returns, the flag is set afterwards, so an early failure ends the wait at
    // once instead of after 30 seconds.
    std::thread editor([&] {
        edit();
        std::lock_guard lock(progress);
        editor_ended = true;
        edit_acknowledged.notify_all();
    });
    {
        std::unique_lock lock(progress);
        edit_acknowledged.wait_for(lock, 30s, [&] { return acknowledged >= 5 || editor_ended; });
    }
    ::kill(server->pid(), SIGKILL);
    // Set only after the kill, so that the process dies while edits are still being sent.
    stop_editing = true;
    // Joined before the counter is read, which makes its value final, and before the next ASSERT,
    // because leaving the test with a joinable thread would terminate the whole program.
    editor.join();
    int const last = acknowledged;
    ASSERT_GE(last, 5);
    // The old process must have ended before another one opens the same data folder.
    server->wait_exit(30s);
    server.reset();

    server = start_server(data_dir, admin_email);
    // The new process may listen on another port, so the port is read again, and a new sign-in
    // replaces the earlier token.
    port = server->port();
    admin = sign_in(port, admin_email, admin_password);
    auto recovered = note_body(port, admin, notes[1]);
    // Rules out the original body, and makes sure that a number follows before stoi reads it.
    // "version " is 8 characters long, so "version 12" gives 12.
    ASSERT_TRUE(recovered.starts_with("version ")) << recovered;
    EXPECT_GE(std::stoi(recovered.substr(8)), last) << recovered;
    EXPECT_EQ(note_body(port, admin, notes[2]), "# Visite\nTension normale, fièvre 2");

    // An encrypted backup, restored onto an empty server.
    auto backup = http_post_json(port, "/api/admin/backup", Json { { "password", backup_password } }.dump(), bearer(admin));
    ASSERT_EQ(backup.status, 200u) << backup.body;
    // An orderly stop with exit code 0, in contrast to the kill above.
    EXPECT_EQ(server->stop(), 0);

    // The new server has a different administrator, so the later sign-ins with accounts of the
    // first server can succeed only if the restore brought those accounts over.
    auto empty = start_server(dir / fs::path(u8"Clinique restaurée"), "fresh@clinic.test");
    auto fresh = sign_in(empty->port(), "fresh@clinic.test", admin_password);
    auto restored = post_form(empty->port(), "/api/admin/restore", fresh, form_part("file", backup.body, "b.vmbak") + form_part("password", backup_password));
    ASSERT_EQ(restored.status, 200u) << restored.body;
    // The sign-in is itself the check here: it records a failure unless the restored password is
    // accepted.
    auto doctor = sign_in(empty->port(), "doctor2@clinic.test", "doctor password");
    auto again = sign_in(empty->port(), admin_email, admin_password);
    // Notes and attachments are fetched by the ids they had on the first server, so the restore
    // has to keep the ids as well as the content.
    EXPECT_EQ(note_body(empty->port(), again, notes[1]), recovered);
    EXPECT_EQ(http_get(empty->port(), "/api/attachments/" + attachment_id, bearer(again)).body, scan);
    auto searched = http_get(empty->port(), "/api/search?q=fi%C3%A8vre", bearer(again));
    EXPECT_NE(searched.body.find(notes[2]), std::string::npos) << searched.body;
    EXPECT_EQ(empty->stop(), 0);
}

} // namespace
} // namespace velmora::clinic_day_test
