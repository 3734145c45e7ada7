// What the server does with files it finds damaged and with requests sent
// again, against the real binary: a body file removed, cut short or written
// over is never served as the note (nor as a search excerpt, nor in a
// backup); a blob cut short or written over is never downloaded whole, and
// an upload of the same bytes puts it right; a backup naming a missing file
// fails without leaving work files; creates and imports sent again make
// nothing twice; start-up removes what interrupted work left and says so.

#include "db/database.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/enex_fixture.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

// Its own namespace: the unity build compiles it with other test files.
namespace velmora::durability_test {
namespace {

using namespace test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Used twice per form: form() names it in the content-type header, and upload() and import_enex()
// put it between the parts. Both sides must stay the same string or the body cannot be split. In
// the body two more dashes go in front of it, and the closing line has two behind it as well.
std::string const boundary = "----velmora-durability";
std::string const admin_email = "admin@clinic.test";
// Compared with the reply byte for byte, so the order of the keys and the spacing count too.
std::string const damaged_body
    = R"({"error":"this note's text is damaged on the server; ask the administrator to restore it","code":"damaged"})";

// Replaces the whole content under the same path. The stream is flushed and closed when the
// function returns, so a request sent afterwards meets all the new bytes.
void write_file(fs::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Looks at one level of `folder` only, in no fixed order, and throws if the folder does not exist.
// An empty prefix matches every entry, which is how a test asks whether a folder holds nothing.
std::vector<std::string> names_starting(fs::path const& folder, std::string const& prefix)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix))
            names.push_back(name);
    }
    return names;
}

// Each test gets its own data folder and its own server process. Tests make their data through the
// HTTP helpers, then change files under `data_dir` directly, mostly while the server is still
// running, and look at what the next replies say.
class DurabilityBlackBox : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Also called in the middle of a test to restart over the same folder, so what was stored
    // before is still there. A failed ASSERT here leaves only this function: after SetUp the test
    // body is skipped, but a test calling it directly goes on.
    void start()
    {
        // The old process must go first. Plain assignment would start the new server before
        // destroying the old one, leaving two on one data folder.
        server.reset();
        server = ServerProcess::start({ .extra_args = { "--bootstrap-admin-email", admin_email, "--bootstrap-admin-password", "admin password" },
            .data_dir = data_dir });
        auto reply = http_post_json(port(), "/api/auth/login", Json { { "email", admin_email }, { "password", "admin password" } }.dump());
        ASSERT_EQ(reply.status, 200u) << reply.body;
        // Replaced at each start; auth() reads it anew for each request, so calls after a restart
        // carry the new session.
        token = Json::parse(reply.body)["token"].get<std::string>();
    }

    unsigned short port() const { return server->port(); }
    std::vector<std::pair<std::string, std::string>> auth(std::vector<std::pair<std::string, std::string>> more = {}) const
    {
        more.emplace_back("authorization", "Bearer " + token);
        return more;
    }

    HttpResponse post(std::string const& target, Json const& body, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        return http_post_json(port(), target, body.dump(), auth(std::move(headers)));
    }
    HttpResponse get(std::string const& target) { return http_get(port(), target, auth()); }
    HttpResponse form(std::string const& target, std::string const& body)
    {
        return http_request(port(), { "POST", target, body, auth({ { "content-type", "multipart/form-data; boundary=" + boundary } }), 60s });
    }

    std::int64_t docket(std::string const& name)
    {
        auto reply = post("/api/notebooks", { { "name", name } });
        // EXPECT, because ASSERT cannot be used in a function returning a value. After a refusal
        // the code runs on, and the missing "id" makes the JSON conversion throw, which ends the
        // test.
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return Json::parse(reply.body)["id"].get<std::int64_t>();
    }
    std::string note(std::int64_t docket_id, std::string const& title, std::string const& body)
    {
        auto reply = post("/api/notes", { { "notebook_id", docket_id }, { "title", title }, { "body", body } });
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return Json::parse(reply.body)["id"].get<std::string>();
    }
    // Gives back the whole record: tests use "hash" to find the file under media/ and "id" to
    // build the download route.
    Json upload(std::string const& note_id, std::string const& bytes)
    {
        auto reply = form("/api/notes/" + note_id + "/attachments",
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"scan.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                + bytes + "\r\n--" + boundary + "--\r\n");
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return Json::parse(reply.body);
    }
    // Sends two parts, the file and then the docket name, since the same file under another name
    // has to count as another import.
    HttpResponse import_enex(std::string const& enex, std::string const& docket_name)
    {
        return form("/api/admin/import-enex",
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"export.enex\"\r\n\r\n" + enex + "\r\n--" + boundary
                + "\r\nContent-Disposition: form-data; name=\"notebook_name\"\r\n\r\n" + docket_name + "\r\n--" + boundary + "--\r\n");
    }
    HttpResponse backup() { return post("/api/admin/backup", { { "password", "backup password" } }); }

    // Finds the file by the note's id as a prefix and expects exactly one match. With none, the
    // check has already failed and the folder's own path comes back, so front() is not called on
    // an empty list.
    fs::path body_file(std::string const& note_id)
    {
        auto names = names_starting(data_dir / "notes", note_id);
        EXPECT_EQ(names.size(), 1u);
        return data_dir / "notes" / (names.empty() ? std::string() : names.front());
    }

    TempDir dir;
    // Built from `dir`, so it has to be declared after it. `server` comes later still and is
    // therefore destroyed before the folder is removed.
    fs::path const data_dir = dir / "data";
    std::unique_ptr<ServerProcess> server;
    std::string token;
};

// Each round makes a note, damages its file, asks for it by read, search and backup, then mends
// it. The mending matters to the next round: a body left damaged would raise the count in the
// backup's error above 1.
TEST_F(DurabilityBlackBox, DamagedBodiesAreNeverServedAsTheNote)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> damage;
    };
    // A missing file, a wrong size, and a right size with wrong content. The last cannot be told
    // by the size; its first byte always changes, as 'x' becomes 'y' and anything else becomes
    // 'x'.
    Case const cases[] = {
        { "removed", [](fs::path const& path) { fs::remove(path); } },
        { "cut short", [](fs::path const& path) { fs::resize_file(path, 5); } },
        { "written over, same size", [](fs::path const& path) {
             auto text = test::read_file(path);
             text[0] = text[0] == 'x' ? 'y' : 'x';
             write_file(path, text);
         } },
    };
    auto docket_id = docket("Visits");
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new word each round (zebrafinch1, zebrafinch2, zebrafinch3), so the search can hit
        // this round's note only.
        auto word = "zebrafinch" + std::to_string(++n);
        auto id = note(docket_id, "Visit " + std::to_string(n), "Seen today; " + word + " noted.");
        c.damage(body_file(id));

        auto read = get("/api/notes/" + id);
        EXPECT_EQ(read.status, 500u);
        EXPECT_EQ(read.body, damaged_body);
        // The log line may arrive after the reply, hence the wait.
        EXPECT_TRUE(server->wait_for_output(id, 5s)) << "the log names the note";

        // The index still has the lost words: the hit says the text is damaged.
        auto found = get("/api/search?q=" + word);
        ASSERT_EQ(found.status, 200u) << found.body;
        auto hits = Json::parse(found.body)["hits"];
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0]["snippet"], "this note's text is damaged on the server; ask the administrator to restore it");

        // A backup refuses to carry it, naming the note.
        auto refused = backup();
        EXPECT_EQ(refused.status, 500u);
        EXPECT_NE(refused.body.find("1 note bodies are damaged or missing"), std::string::npos) << refused.body;
        EXPECT_NE(refused.body.find(id), std::string::npos) << refused.body;
        // The work files must be gone by the time the refusal is answered.
        EXPECT_TRUE(names_starting(data_dir, ".backup-").empty());

        // Saving the note again writes a whole version: served, backed up.
        auto saved = http_request(port(), { "PATCH", "/api/notes/" + id, Json { { "body", "Rewritten." } }.dump(),
                                              auth({ { "content-type", "application/json" } }) });
        ASSERT_EQ(saved.status, 200u) << saved.body;
        auto healed = get("/api/notes/" + id);
        ASSERT_EQ(healed.status, 200u) << healed.body;
        EXPECT_EQ(Json::parse(healed.body)["body"], "Rewritten.");
        // A backup that succeeds shows no damaged body is left before the next round.
        EXPECT_EQ(backup().status, 200u);
    }
}

TEST_F(DurabilityBlackBox, DamagedBlobsAreNeverDownloadedWholeAndAReuploadMendsThem)
{
    auto id = note(docket("Scans"), "Scan", "scan");
    std::string bytes(300'000, '\0');
    // A fixed seed gives the same bytes on every run; each byte is the low eight bits of one draw.
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    auto attachment = upload(id, bytes);
    auto const hash = attachment["hash"].get<std::string>();
    auto const blob = data_dir / "media" / hash;
    auto const target = "/api/attachments/" + std::to_string(attachment["id"].get<std::int64_t>());
    // A full, good download comes before any damage, so a check the server passed once cannot
    // excuse it from noticing the changes below.
    ASSERT_EQ(get(target).body, bytes);

    // Cut short: refused before a byte is sent.
    fs::resize_file(blob, bytes.size() - 1);
    // The file now has 299,999 of its 300,000 bytes, so its size alone gives it away and a proper
    // error can still be sent.
    auto short_reply = get(target);
    EXPECT_EQ(short_reply.status, 500u);
    EXPECT_EQ(Json::parse(short_reply.body),
        Json({ { "error", "internal: attachment " + hash + " is damaged on the server; ask the administrator to restore it" }, { "code", "internal" } }));

    // Written over with the same size: the download ends short, whatever
    // was verified of the blob before.
    auto damaged = bytes;
    // Flipping all eight bits guarantees a different byte. Writing `damaged` also undoes the cut,
    // so the size is 300,000 again and only the content is wrong.
    damaged[1000] = static_cast<char>(~damaged[1000]);
    write_file(blob, damaged);
    // Both routes lead to the same file and must both hold back.
    for (auto const& route : { target, "/api/attachments/by-hash/" + hash }) {
        bool whole = false;
        try {
            auto reply = get(route);
            // Only status 200 with the full length counts as whole. An error status, a short body
            // or a closed connection all leave this false, and each is accepted.
            whole = reply.status == 200 && reply.body.size() == bytes.size();
        } catch (std::runtime_error const&) {
            // the connection closed before the declared length: never whole
        }
        EXPECT_FALSE(whole) << route;
    }

    // The same bytes uploaded again take the damaged file's place.
    upload(id, bytes);
    // Read from the disk first, to show the file itself was replaced; then the first attachment's
    // route must work again, though the mending came through a second upload.
    EXPECT_EQ(test::read_file(blob), bytes);
    EXPECT_EQ(get(target).body, bytes);
}

TEST_F(DurabilityBlackBox, ABackupNamingAMissingFileFailsCleanly)
{
    auto id = note(docket("Scans"), "Scan", "scan");
    auto hash = upload(id, std::string(4096, 'q'))["hash"].get<std::string>();
    // Only the file goes; the database row naming it stays.
    fs::remove(data_dir / "media" / hash);
    auto reply = backup();
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(Json::parse(reply.body),
        Json({ { "error", "internal: backup: media/" + hash + " is named by the database but missing on the server" }, { "code", "internal" } }));
    EXPECT_TRUE(names_starting(data_dir, ".backup-").empty());
    // The empty prefix matches anything, so no finished or partial backup may be there.
    EXPECT_TRUE(names_starting(data_dir / "backups", "").empty());
}

TEST_F(DurabilityBlackBox, CreatesSentAgainWithTheirKeyMakeOneNote)
{
    auto docket_id = docket("Visits");
    // Takes the list either bare or under "notes".
    auto count_notes = [&] {
        auto listed = get("/api/notebooks/" + std::to_string(docket_id) + "/notes");
        EXPECT_EQ(listed.status, 200u) << listed.body;
        auto list = Json::parse(listed.body);
        return static_cast<int>((list.is_array() ? list : list["notes"]).size());
    };
    auto const before = count_notes();
    // Without a key the header is left out altogether, rather than sent empty.
    auto create = [&](std::optional<std::string> key, std::string const& title) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (key)
            headers.emplace_back("idempotency-key", *key);
        return post("/api/notes", { { "notebook_id", docket_id }, { "title", title }, { "body", "words" } }, headers);
    };
    auto first = create("draft-1", "First");
    ASSERT_EQ(first.status, 200u) << first.body;
    auto first_id = Json::parse(first.body)["id"];

    struct Case {
        char const* name;
        std::optional<std::string> key;
        unsigned status;
        bool same_note;
    };
    // The limit is 128 characters, so 129 is the first length refused; a blank is not a visible
    // character. Both repeats of draft-1 send "Other title" and must still get "First" back.
    Case const cases[] = {
        { "same key again", "draft-1", 200, true },
        { "same key, other title: still the first note", "draft-1", 200, true },
        { "another key", "draft-2", 200, false },
        { "no key", std::nullopt, 200, false },
        { "key too long", std::string(129, 'k'), 400, false },
        { "key with a blank", "draft 3", 400, false },
    };
    // Starts at 1 for the note made above. draft-2 and the keyless create add one each, while the
    // two repeats and the two refusals add none, so 3 is expected at the end.
    int made = 1;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = create(c.key, c.same_note ? "Other title" : "Another");
        ASSERT_EQ(reply.status, c.status) << reply.body;
        if (c.status != 200) {
            EXPECT_EQ(reply.body, R"({"error":"bad request: Idempotency-Key must be 1 to 128 visible ASCII characters","code":"bad_request"})");
            continue;
        }
        auto record = Json::parse(reply.body);
        EXPECT_EQ(record["id"] == first_id, c.same_note);
        if (c.same_note)
            EXPECT_EQ(record["title"], "First");
        else
            ++made;
    }
    EXPECT_EQ(count_notes() - before, made);
}

TEST_F(DurabilityBlackBox, AnImportSentAgainAnswersItsStoredResult)
{
    auto enex = enex_document({ { .title = "Intake form" }, { .title = "Phone call" }, { .title = "Lab results" } });
    auto first = import_enex(enex, "Imported visits");
    ASSERT_EQ(first.status, 200u) << first.body;
    auto result = Json::parse(first.body);
    EXPECT_EQ(result["notes_imported"], 3);

    auto again = import_enex(enex, "Imported visits");
    ASSERT_EQ(again.status, 200u) << again.body;
    // The whole result must match, including the docket's id; the count below then shows 3 notes,
    // not 6.
    EXPECT_EQ(Json::parse(again.body), result);
    auto docket_id = result["notebook_id"].get<std::int64_t>();
    auto listed = Json::parse(get("/api/notebooks/" + std::to_string(docket_id) + "/notes").body);
    EXPECT_EQ((listed.is_array() ? listed : listed["notes"]).size(), 3u);

    // Another docket name is another import.
    auto elsewhere = import_enex(enex, "Other visits");
    ASSERT_EQ(elsewhere.status, 200u) << elsewhere.body;
    EXPECT_NE(Json::parse(elsewhere.body)["notebook_id"], docket_id);

    // Once its docket is deleted, the file imports anew.
    auto deleted = http_request(port(), { "DELETE", "/api/notebooks/" + std::to_string(docket_id), {}, auth() });
    ASSERT_EQ(deleted.status, 200u) << deleted.body;
    auto anew = import_enex(enex, "Imported visits");
    ASSERT_EQ(anew.status, 200u) << anew.body;
    // A new id shows the stored result, which names the deleted docket, was not simply answered
    // again.
    EXPECT_NE(Json::parse(anew.body)["notebook_id"], docket_id);
    EXPECT_EQ(Json::parse(anew.body)["notes_imported"], 3);
}

TEST_F(DurabilityBlackBox, StartUpRemovesWhatInterruptedWorkLeftAndSaysSo)
{
    auto id = note(docket("Scans"), "Scan", "scan");
    // A blob that a row does name, to show that start-up removes only the unreferenced one.
    auto kept = upload(id, std::string(2048, 'k'))["hash"].get<std::string>();
    // The server has to be down before the test opens its database and plants leftovers, since the
    // clean-up is looked for at the next start.
    ASSERT_EQ(server->stop(), 0);

    // A blob put in place by an upload whose row never committed, and an
    // import that stopped after making a docket and before any note.
    auto const orphan = std::string(64, 'a');
    write_file(data_dir / "media" / orphan, "bytes no row names");
    {
        // This block closes the test's own connection and lock before the server opens the same
        // database again.
        auto database = must(Database::open(data_dir / "server.db"));
        auto db = database->lock();
        must(db->execute("INSERT INTO notebooks (name) VALUES ('Half imported')"));
        // Must be read before the next INSERT, which would change it.
        auto empty_docket = db->last_insert_rowid();
        must(db->execute("INSERT INTO notebooks (name) VALUES ('Half imported (2)')"));
        auto full_docket = db->last_insert_rowid();
        // Borrows the body path and times of the existing note, so the second docket holds a note
        // without a new file being written.
        must(db->execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at) "
                         "SELECT 'n-1', ?1, 'Imported', body_path, created_at, updated_at FROM notes LIMIT 1",
            full_docket));
        // Both dockets belong to the same unfinished import, so what sets them apart is that one
        // is empty and the other has a note.
        must(db->execute("INSERT INTO enex_imports (key) VALUES ('interrupted')"));
        must(db->execute("INSERT INTO enex_import_dockets (import_key, docket_key, notebook_id) VALUES ('interrupted', 'catch-all', ?1)",
            empty_docket));
        must(db->execute("INSERT INTO enex_import_dockets (import_key, docket_key, notebook_id) VALUES ('interrupted', 'patient:x', ?1)",
            full_docket));
    }
    start();
    EXPECT_FALSE(fs::exists(data_dir / "media" / orphan));
    EXPECT_TRUE(fs::exists(data_dir / "media" / kept));
    EXPECT_TRUE(server->wait_for_output("unreferenced blobs removed", 5s));
    EXPECT_TRUE(server->wait_for_output("empty dockets of interrupted imports removed", 5s));
    auto listed = Json::parse(get("/api/notebooks").body);
    std::vector<std::string> names;
    for (auto const& entry : listed.is_array() ? listed : listed["notebooks"])
        names.push_back(entry["name"].get<std::string>());
    // Names are compared whole, so "Half imported (2)" is not counted here. The empty docket is
    // gone, and the one with a note is kept even though its import never finished.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Half imported"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Half imported (2)"), 1);
}

} // namespace
} // namespace velmora::durability_test
