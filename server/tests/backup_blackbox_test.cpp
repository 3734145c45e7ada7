// Backup and restore against the real server binary: a backup of one server
// restored onto a fresh one serves the same clinic at once, and a restore
// killed with SIGKILL at any moment leaves the old data or the new, never a
// mix, with a sound database after the restart.

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

namespace velmora {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Drives real server processes over HTTP: fills a source clinic, takes its password-sealed backup,
// posts that to another server and checks what it serves and keeps on disk. The source's folder
// stays in the test's TempDir after its server stops, so restored files can be compared with it.
// The last test also kills the target during a restore, restarts it on the same folder, and opens
// the database directly once that server has stopped. This boundary goes both into the form bodies
// and into their content-type header, and the two must agree.
std::string const boundary = "----velmora-blackbox";

// Throws on a refused login instead of returning an empty token. Several tests ignore the returned
// token and call this only for that: a failed sign-in fails the test.
std::string sign_in(unsigned short port, std::string const& email, std::string const& password)
{
    auto reply = http_post_json(port, "/api/auth/login", nlohmann::json { { "email", email }, { "password", password } }.dump());
    if (reply.status != 200)
        throw std::runtime_error("sign-in failed: " + std::to_string(reply.status) + " " + reply.body);
    return nlohmann::json::parse(reply.body)["token"].get<std::string>();
}

// Each server gets its own administrator address but the same password, so a later sign-in shows
// whose users a server holds.
std::vector<std::string> bootstrap_args(std::string const& email)
{
    return { "--bootstrap-admin-email", email, "--bootstrap-admin-password", "admin password" };
}

// Each part starts with two dashes and the boundary, and the last delimiter ends with two more.
// The line break before a delimiter belongs to the delimiter, so the file's bytes arrive
// unchanged. The file must not contain the delimiter itself.
std::string restore_form(std::string const& file, std::string const& password)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.vmbak\"\r\n\r\n" + file + "\r\n--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" + password + "\r\n--" + boundary + "--\r\n";
}

// Returns the reply whatever its status, so that callers can check refusals as well as successes.
HttpResponse post_restore(unsigned short port, std::string const& token, std::string body, std::chrono::milliseconds timeout = 60s)
{
    return http_request(port, { "POST", "/api/admin/restore", std::move(body),
                                  { { "authorization", "Bearer " + token }, { "content-type", "multipart/form-data; boundary=" + boundary } }, timeout });
}

// A source server with an administrator, a doctor, note and media files;
// returns its backup sealed with `password`.
std::string make_backup(TempDir const& dir, std::size_t media_bytes, std::string const& password)
{
    // The folder name is fixed because the tests read dir / "source" afterwards; call this once
    // per TempDir.
    auto data_dir = dir / "source";
    auto server = ServerProcess::start({ .extra_args = bootstrap_args("source@clinic.test"), .data_dir = data_dir });
    auto token = sign_in(server->port(), "source@clinic.test", "admin password");
    auto created = http_post_json(server->port(), "/api/admin/users",
        R"({"email":"doc@clinic.test","display_name":"Doc","role":"doctor","password":"doctor password"})", { { "authorization", "Bearer " + token } });
    // The checks here are EXPECT, since a fatal ASSERT needs a function returning void. A failure
    // is recorded and the helper goes on.
    EXPECT_EQ(created.status, 200u) << created.body;
    auto doctor = sign_in(server->port(), "doc@clinic.test", "doctor password");
    // The doctor is properly signed in, so the 403 comes from the role and not from a missing
    // session.
    auto refused = http_post_json(server->port(), "/api/admin/backup", R"({"password":"backup password"})", { { "authorization", "Bearer " + doctor } });
    EXPECT_EQ(refused.status, 403u);

    // A note with its row: a body file no row names is swept at start-up.
    auto notebook = http_post_json(server->port(), "/api/notebooks", R"({"name":"Visits"})", { { "authorization", "Bearer " + token } });
    EXPECT_EQ(notebook.status, 200u) << notebook.body;
    auto note = http_post_json(server->port(), "/api/notes",
        nlohmann::json { { "notebook_id", nlohmann::json::parse(notebook.body)["id"] }, { "title", "Visit" }, { "body", "# Visit\nAll well." } }.dump(),
        { { "authorization", "Bearer " + token } });
    EXPECT_EQ(note.status, 200u) << note.body;
    std::string media(media_bytes, '\0');
    // The fixed seed gives the same bytes in each run. They take all values, including zero and
    // line breaks, so the form has to carry them as binary data.
    std::mt19937_64 random(42);
    for (auto& byte : media)
        byte = static_cast<char>(random());
    // An attachment of the note: a backup holds the blobs its rows name.
    auto note_id = nlohmann::json::parse(note.body)["id"].get<std::string>();
    auto attached = http_request(server->port(), { "POST", "/api/notes/" + note_id + "/attachments",
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"scan.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" + media + "\r\n--" + boundary + "--\r\n",
        { { "authorization", "Bearer " + token }, { "content-type", "multipart/form-data; boundary=" + boundary } }, 60s });
    EXPECT_EQ(attached.status, 200u) << attached.body;

    auto reply = http_post_json(server->port(), "/api/admin/backup", nlohmann::json { { "password", password } }.dump(),
        { { "authorization", "Bearer " + token } });
    EXPECT_EQ(reply.status, 200u);
    // The announced length must match the bytes received, which would expose a cut-off backup.
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
    // The source is stopped before the backup is returned, so its folder no longer changes when
    // tests compare against it.
    EXPECT_EQ(server->stop(), 0);
    return reply.body;
}

TEST(BackupBlackBox, RestoredServerServesTheBackedUpClinicAtOnce)
{
    TempDir dir;
    auto backup = make_backup(dir, 100'000, "backup password");

    auto server = ServerProcess::start({ .extra_args = bootstrap_args("fresh@clinic.test"), .data_dir = dir / "fresh" });
    auto token = sign_in(server->port(), "fresh@clinic.test", "admin password");
    // The wrong password goes first, and the same token is used again below: a refused restore
    // must leave the running server and its sessions as they were.
    auto wrong = post_restore(server->port(), token, restore_form(backup, "not the password"));
    EXPECT_EQ(wrong.status, 403u);
    EXPECT_EQ(wrong.body, R"({"error":"forbidden: wrong backup password","code":"forbidden"})");

    auto reply = post_restore(server->port(), token, restore_form(backup, "backup password"));
    ASSERT_EQ(reply.status, 200u) << reply.body;
    // The two users are the source's administrator and its doctor; the fresh server's own
    // administrator is replaced, not added.
    EXPECT_EQ(nlohmann::json::parse(reply.body)["restored"]["user_count"], 2);
    // The running server answers from the restored database; the backup carried no sessions.
    EXPECT_EQ(http_get(server->port(), "/api/auth/me", { { "authorization", "Bearer " + token } }).status, 401u);
    sign_in(server->port(), "doc@clinic.test", "doctor password");
    EXPECT_EQ(test::folder_files(dir / "fresh" / "notes"), test::folder_files(dir / "source" / "notes"));
    EXPECT_EQ(test::folder_files(dir / "fresh" / "media"), test::folder_files(dir / "source" / "media"));
    EXPECT_EQ(server->stop(), 0);
}

// A backup taken while a note is edited and an attachment deleted holds
// exactly what its database names: the restored clinic downloads every
// attachment it lists and shows every note with the body of its title's
// version.
TEST(BackupBlackBox, BackupBesideEditorsMatchesItsDatabase)
{
    TempDir dir;
    auto source = ServerProcess::start({ .extra_args = bootstrap_args("source@clinic.test"), .data_dir = dir / "source" });
    auto const port = source->port();
    auto token = sign_in(port, "source@clinic.test", "admin password");
    std::vector<std::pair<std::string, std::string>> const auth { { "authorization", "Bearer " + token } };
    auto notebook = nlohmann::json::parse(http_post_json(port, "/api/notebooks", R"({"name":"Visits"})", auth).body)["id"];
    // Title and body carry the same version from the start, and each later edit changes both
    // together. That is what lets a restored note show whether its row and its body file belong
    // together.
    auto note_id = nlohmann::json::parse(http_post_json(port, "/api/notes",
        nlohmann::json { { "notebook_id", notebook }, { "title", "v0" }, { "body", "body v0" } }.dump(), auth).body)["id"].get<std::string>();
    std::vector<std::int64_t> attachments;
    // Different sizes and letters keep the two attachments apart. The first is deleted during the
    // edits, the second stays.
    for (std::string content : { std::string(3'000'000, 'a'), std::string(2'000'000, 'b') }) {
        auto reply = http_request(port, { "POST", "/api/notes/" + note_id + "/attachments",
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n",
            { { "authorization", "Bearer " + token }, { "content-type", "multipart/form-data; boundary=" + boundary } }, 60s });
        ASSERT_EQ(reply.status, 200u) << reply.body;
        attachments.push_back(nlohmann::json::parse(reply.body)["id"].get<std::int64_t>());
    }

    // The lambda uses the test's locals by reference. If an ASSERT below returns early, the
    // future's destructor still waits for this thread, and being declared after those locals and
    // the server, it is destroyed before them.
    auto editing = std::async(std::launch::async, [&] {
        for (int version = 1; version <= 100; ++version) {
            auto body = nlohmann::json { { "title", "v" + std::to_string(version) }, { "body", "body v" + std::to_string(version) } }.dump();
            // Copied because a content type is added for the PATCH; the shared list is also used
            // by requests without one.
            auto headers = auth;
            headers.emplace_back("content-type", "application/json");
            EXPECT_EQ(http_request(port, { "PATCH", "/api/notes/" + note_id, body, headers, 30s }).status, 200u);
            // Deleting halfway through the edits lets a backup fall on either side of it, with two
            // attachments or with one.
            if (version == 50)
                EXPECT_EQ(http_request(port, { "DELETE", "/api/attachments/" + std::to_string(attachments[0]), "", auth, 30s }).status, 200u);
        }
    });
    std::vector<std::string> backups;
    // Which version each backup catches depends on timing, so the checks below hold for any
    // version instead of expecting a certain one.
    for (int i = 0; i < 3; ++i) {
        auto reply = http_post_json(port, "/api/admin/backup", R"({"password":"backup password"})", auth);
        ASSERT_EQ(reply.status, 200u) << reply.body;
        backups.push_back(reply.body);
    }
    // Waits for the last edit and rethrows what the editing thread threw. Stopping the server
    // before this would make the remaining edits fail.
    editing.get();
    EXPECT_EQ(source->stop(), 0);

    for (std::size_t i = 0; i < backups.size(); ++i) {
        SCOPED_TRACE("backup " + std::to_string(i));
        auto target_dir = dir / ("target-" + std::to_string(i));
        auto target = ServerProcess::start({ .extra_args = bootstrap_args("target@clinic.test"), .data_dir = target_dir });
        auto restoring = post_restore(target->port(), sign_in(target->port(), "target@clinic.test", "admin password"),
            restore_form(backups[i], "backup password"));
        ASSERT_EQ(restoring.status, 200u) << restoring.body;
        // The restore replaced the target's users and sessions, so its own token is of no use any
        // more. The source's administrator now signs in, with the password all servers here share.
        auto again = sign_in(target->port(), "source@clinic.test", "admin password");
        std::vector<std::pair<std::string, std::string>> const target_auth { { "authorization", "Bearer " + again } };
        auto note = nlohmann::json::parse(http_get(target->port(), "/api/notes/" + note_id, target_auth).body);
        // A title of v37 must come with "body v37"; a row from version 37 beside the body of
        // version 38 fails here.
        EXPECT_EQ(note["body"], "body " + note["title"].get<std::string>());
        auto listed = nlohmann::json::parse(http_get(target->port(), "/api/notes/" + note_id + "/attachments", target_auth).body);
        ASSERT_TRUE(listed.is_array()) << listed.dump();
        // The number listed is left open, since it depends on whether the backup came before the
        // deletion. What is listed must download in full.
        for (auto const& attachment : listed) {
            auto download = http_get(target->port(), "/api/attachments/" + std::to_string(attachment["id"].get<std::int64_t>()), target_auth);
            EXPECT_EQ(download.status, 200u);
            EXPECT_EQ(download.body.size(), attachment["size_bytes"].get<std::size_t>());
        }
        // Only the body versions the notes name came along: the edited
        // note's and the docket's master note's.
        std::size_t body_files = 0;
        // Counts regular files directly in the folder. One older body version left in the backup
        // would make it three.
        for (auto const& entry : fs::directory_iterator(target_dir / "notes"))
            body_files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(body_files, 2u);
        EXPECT_EQ(target->stop(), 0);
    }
}

TEST(BackupBlackBox, RestoreKilledAtAnyMomentLeavesOldOrNewData)
{
    TempDir dir;
    // The 48 MiB attachment makes the upload and the restore last longer, which gives the polling
    // below more chance to see each stage.
    auto backup = make_backup(dir, 48 * 1024 * 1024, "backup password");
    auto const source_notes = test::folder_files(dir / "source" / "notes");

    // Kill points: as the upload lands, while unpacking, as the swap starts,
    // and right after the reply (the restored data must be on disk by then).
    struct KillPoint {
        std::string name;
        // An empty function means there is nothing on disk to watch for: the kill then waits for
        // the reply instead.
        std::function<bool(fs::path const&)> reached;
    };
    // Compares prefixes, so whatever follows them in a name doesn't matter. It looks only at the
    // top level of the data folder.
    auto has_entry = [](fs::path const& data_dir, std::string const& prefix) {
        for (auto const& entry : fs::directory_iterator(data_dir)) {
            if (entry.path().filename().string().starts_with(prefix))
                return true;
        }
        return false;
    };
    std::vector<KillPoint> const points {
        { "upload", [&](fs::path const& d) { return has_entry(d, ".restore-upload-"); } },
        { "unpacking", [&](fs::path const& d) { return has_entry(d, ".restore-stage-"); } },
        { "swap", [&](fs::path const& d) { return has_entry(d, ".restore-journal"); } },
        { "answered", nullptr },
    };
    for (auto const& point : points) {
        SCOPED_TRACE(point.name);
        auto data_dir = dir / ("target-" + point.name);
        // Only feeds the line printed at the end. A point that passed too quickly to be seen is no
        // failure, because the old-or-new checks apply wherever the kill landed.
        bool reached = false;
        {
            // The inner block ends this server object before another server starts on the same
            // folder.
            auto server = ServerProcess::start({ .extra_args = bootstrap_args("target@clinic.test"), .data_dir = data_dir });
            auto token = sign_in(server->port(), "target@clinic.test", "admin password");
            auto port = server->port();
            // The request runs on its own thread because this one has to watch the folder and kill
            // the server while the upload or restore is under way.
            auto restoring = std::async(std::launch::async, [&] {
                try {
                    return post_restore(port, token, restore_form(backup, "backup password")).status;
                } catch (std::exception const&) {
                    // The kill normally breaks the connection, so an exception is expected here
                    // and becomes status 0. It is unsigned because both returns of the lambda must
                    // have the same type.
                    return 0u;
                }
            });
            auto deadline = std::chrono::steady_clock::now() + 60s;
            // get() empties the future, which is why valid() is asked before the last wait below.
            if (!point.reached)
                reached = restoring.wait_for(60s) == std::future_status::ready && restoring.get() == 200u;
            // Ends when the entry appears, the reply arrives or 60 seconds pass; the kill follows
            // in each case. There is no sleep between looks, since an entry may exist only
            // briefly.
            while (point.reached && std::chrono::steady_clock::now() < deadline && restoring.wait_for(0ms) != std::future_status::ready) {
                if (point.reached(data_dir)) {
                    reached = true;
                    break;
                }
            }
            ::kill(server->pid(), SIGKILL);
            // The old process must be gone before the restart, or two servers could use the same
            // folder.
            server->wait_exit(20s);
            if (restoring.valid())
                restoring.wait_for(30s);
        }
        // Restarted on the same folder: either the target's own clinic or the backup's.
        auto server = ServerProcess::start({ .data_dir = data_dir });
        auto meta = nlohmann::json::parse(http_get(server->port(), "/api/meta").body);
        auto users = meta["user_count"].get<int>();
        // One user is the target's own administrator; two are the source's administrator and
        // doctor. Any other count is neither state, and the checks below would have nothing to
        // compare with.
        ASSERT_TRUE(users == 1 || users == 2) << meta.dump();
        // Once the client has its 200, the old data is no longer an allowed outcome, even though
        // the kill follows at once.
        if (!point.reached)
            EXPECT_EQ(users, 2) << "answered, so restored";
        auto notes = test::folder_files(data_dir / "notes");
        // The user count decides which clinic to expect, and the files must agree with it. The
        // target never had notes, so a file there beside the old users would be a mix.
        if (users == 1) {
            sign_in(server->port(), "target@clinic.test", "admin password");
            EXPECT_TRUE(notes.empty());
        } else {
            sign_in(server->port(), "doc@clinic.test", "doctor password");
            // With the new users, both folders must match the source in full; a partly moved
            // folder fails even if the sign-in works.
            EXPECT_EQ(notes, source_notes);
            EXPECT_EQ(test::folder_files(data_dir / "media"), test::folder_files(dir / "source" / "media"));
        }
        // This prefix covers the upload, the stage and the journal. The restarted server has
        // already answered requests, so leftovers of the broken restore must be cleared by now.
        for (auto const& entry : fs::directory_iterator(data_dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".restore")) << entry.path();
        EXPECT_EQ(server->stop(), 0);
        // Opened directly only after the server has stopped, so nothing else is using the database
        // while it is checked.
        auto database = must(Database::open(database_path(data_dir), { .readers = 1 }));
        auto db = database->lock();
        EXPECT_EQ(query_texts(*db, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
        // Where the kill lands varies between runs, so the log tells which outcome this run really
        // covered.
        std::cout << "[ info ] kill at " << point.name << (reached ? "" : " (point passed unseen)") << ": " << (users == 1 ? "old" : "new") << " data\n";
    }
}

} // namespace
} // namespace velmora
