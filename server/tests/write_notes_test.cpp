// The note change routes through the real request layers: replies, rows,
// body files, tags, the full-text index, audit rows and change notices.

#include "realtime/hub.hpp"
#include "store/note_writes.hpp"
#include "test_support/content_fixture.hpp"
#include "test_support/write_fixture.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "velmora/common/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::realtime::FakeQueue;
namespace fs = std::filesystem;

// Each test starts from one notebook owned by a doctor, plus a nurse and an administrator who hold
// no grant on it. A note's state lives in the reply, in the database and in the notes folder, so
// the helpers give one way to look at each and the tests compare them.
class WriteNotesTest : public test::WriteRoutesTest {
protected:
    void SetUp() override
    {
        // gtest calls only the override, so the base set-up runs just because it is called here.
        // It comes first because the lines after it already work on the clinic.
        WriteRoutesTest::SetUp();
        doctor = clinic.add_user({ .role = Role::Doctor, .display_name = "Dr Ames" });
        nurse = clinic.add_user({ .role = Role::Nurse, .display_name = "Nurse Bo" });
        admin = clinic.add_user({ .role = Role::Admin, .display_name = "Admin Cy" });
        // Ownership is what lets the doctor write here. The nurse and the administrator get no
        // grant, so whatever they may do in these tests comes from their roles.
        notebook = clinic.add_notebook({ .name = "Reyes, Alma", .owner_user_id = doctor.id });
        doctor_token = clinic.sign_in(doctor);
        nurse_token = clinic.sign_in(nurse);
        admin_token = clinic.sign_in(admin);
    }

    // Sends one request as the holder of the token. Leaving out json sends no body, which is how
    // deletions, restores and reads are made. The status is not checked here, so each test has to
    // do it.
    Reply send(http::verb method, std::string target, std::string const& token, std::optional<std::string> json = {})
    {
        return clinic.request(method, std::move(target), token, std::move(json));
    }
    // Creates a note and hands back the raw reply. Tests that read the id straight from it rely on
    // the creation having worked.
    Reply create(std::string const& token, std::string const& json) { return send(http::verb::post, "/api/notes", token, json); }

    // Lists the body files on disk. A missing folder gives an empty list, because
    // directory_iterator would throw on it. The order of the names is unspecified, so tests
    // compare the whole list only where at most one file is expected.
    std::vector<std::string> note_files()
    {
        std::vector<std::string> names;
        if (fs::exists(clinic.data_dir() / "notes"))
            for (auto const& entry : fs::directory_iterator(clinic.data_dir() / "notes"))
                names.push_back(entry.path().filename().string());
        return names;
    }
    // Binary mode keeps \r\n as two bytes on every platform. A file that cannot be opened reads as
    // an empty string, so an empty result alone does not prove that the file exists.
    std::string file_bytes(std::string const& name)
    {
        std::ifstream file(clinic.data_dir() / "notes" / name, std::ios::binary);
        return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    }
    // The body file the note's row names now.
    std::string stored_body(std::string const& id)
    {
        // The path is looked up on each call because a body change stores its text under a new
        // name; a name kept from an earlier reply would point to a replaced version.
        return file_bytes(clinic.query_text("SELECT body_path FROM notes WHERE id = '" + id + "'"));
    }
    // Counts the index rows that match one plain word. The word goes into the MATCH expression as
    // it is, so FTS operators and quotes in it would change the query.
    std::int64_t search_hits(std::string const& word)
    {
        return clinic.query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH '" + word + "'");
    }

    AuthUser doctor, nurse, admin;
    std::int64_t notebook = 0;
    std::string doctor_token, nurse_token, admin_token;
};

TEST_F(WriteNotesTest, CreateWritesRowFileIndexTagsAndAudit)
{
    // The tag exists beforehand with a capital A, so the request's "asthma" has to find this row
    // without regard to case instead of adding a second one.
    clinic.exec("INSERT INTO tags (name) VALUES ('Asthma')");
    // Seven tags go in and three come out: the Flu spellings fold into one, the empty and the
    // blank one are dropped, "asthma" meets the existing tag, and "high risk" keeps its inner
    // space. Doubled braces are fmt's escape for single ones, and \r\n is a JSON escape that the
    // server decodes.
    auto reply = create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"  Visit one  ","body":"line\r\nwheeze","tags":[" Flu ","flu","FLU","","   ","asthma","high risk"],"is_shared":true}})", notebook));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto note = body_json(reply);
    std::vector<std::string> keys;
    for (auto const& [key, value] : note.items())
        keys.push_back(key);
    // The keys were gathered in the order the reply holds them, so this fixes the order of the
    // fields as well as their names. A new or moved field has to be entered here too.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "notebook_id", "title", "body", "body_path", "created_at", "updated_at",
                        "created_by_user_id", "is_template", "is_shared", "is_deleted", "tags", "updated_by_display_name" }));
    auto id = note["id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(note["title"], "Visit one");
    EXPECT_EQ(note["body"], "line\r\nwheeze");
    // A version of its own: the note's id and a unique suffix.
    EXPECT_TRUE(std::regex_match(note["body_path"].get<std::string>(), std::regex(id + "\\.[0-9a-f]{16}\\.md")))
        << note["body_path"];
    // A new note carries one time in both fields, so its first version equals its creation time.
    EXPECT_EQ(note["created_at"], note["updated_at"]);
    EXPECT_EQ(note["created_by_user_id"], doctor.id);
    // The request asked for true, yet a new note is not shared: creation does not take this flag.
    // An update does, as UpdateFieldsIndexAndAudit shows.
    EXPECT_EQ(note["is_shared"], false);
    EXPECT_EQ(note["is_template"], false);
    // The existing tag keeps its case; the three Flu variants are one tag.
    ASSERT_EQ(note["tags"].size(), 3u);
    EXPECT_EQ(note["tags"][0], "Asthma");
    // Which of the three spellings is stored is left open, so the comparison is made in lower
    // case.
    EXPECT_EQ(ascii_lower(note["tags"][1].get<std::string>()), "flu");
    EXPECT_EQ(note["tags"][2], "high risk");
    // One row from the insert above plus two new ones, so neither "asthma" nor a second Flu
    // spelling added a row.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM tags"), 3);

    EXPECT_EQ(file_bytes(note["body_path"].get<std::string>()), "line\r\nwheeze");
    EXPECT_EQ(search_hits("wheeze"), 1);
    EXPECT_EQ(clinic.query_text("SELECT updated_at FROM notes WHERE id = '" + id + "'"), note["updated_at"].get<std::string>());
    // In SQLite, joining NULL with || makes the whole result NULL, so ifnull turns a missing ip
    // into a visible word. Any other NULL column would still blank the line and fail the
    // comparison.
    EXPECT_EQ(clinic.query_text("SELECT action || '|' || note_id || '|' || notebook_id || '|' || details || '|' || ifnull(ip, 'null') FROM audit_log"),
        fmt::format("note.create|{}|{}|title=Visit one|null", id, notebook));
    // GLOB has to match the whole value, so this also rules out fractions of a second and a zone
    // suffix after the time.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE ts GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"), 1);

    // Without body and tags: an empty file, no tags; the notes folder comes back.
    fs::remove_all(clinic.data_dir() / "notes");
    auto bare = create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Bare"}})", notebook));
    ASSERT_EQ(bare.status_code(), 200u) << bare.body;
    auto bare_id = body_json(bare)["id"].get<std::string>();
    EXPECT_EQ(body_json(bare)["tags"], nlohmann::ordered_json::array());
    auto bare_file = clinic.data_dir() / "notes" / body_json(bare)["body_path"].get<std::string>();
    // Existence is checked on its own, since file_bytes would return the same empty string for a
    // missing file.
    EXPECT_TRUE(fs::exists(bare_file));
    EXPECT_EQ(fs::file_size(bare_file), 0u);
}

// Covers a missing session, malformed input, an invalid title and a lack of access, then checks
// once at the end that none of the attempts left a row, an audit entry or a file.
TEST_F(WriteNotesTest, CreateRefusalsWriteNothing)
{
    auto reader = clinic.add_user({ .role = Role::Doctor });
    // Sharing gives the reader sight of this notebook but no right to write, hence 403. The
    // doctor's notebook is not shared, so the same reader gets 404 there, the answer a notebook
    // that does not exist would give.
    auto shared = clinic.add_notebook({ .owner_user_id = admin.id, .is_shared = 1 });
    struct Case {
        std::string name;
        std::string token;
        std::string body;
        unsigned status;
        std::string reply; // exact body, or a prefix for plain-text refusals
    };
    // Builds a request around a numeric id. The rest must start with its own comma: with(999,
    // R"(,"title":"t")") gives {"notebook_id":999,"title":"t"}.
    auto with = [&](std::int64_t id, std::string rest) { return fmt::format(R"({{"notebook_id":{}{}}})", id, rest); };
    // The first case sends broken JSON without a session and still gets 401, so the session is
    // checked before the body is parsed. The blank title is made of a space, a no-break space and
    // an ideographic space, so trimming has to know Unicode white space. On creation, body and
    // tags may be left out but not be null; an update accepts null for both.
    std::vector<Case> cases {
        { "no session before a broken body", "", "{", 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
        { "blank title", doctor_token, with(notebook, R"(,"title":" \u00a0\u3000 ")"), 400, R"({"error":"bad request: title is required","code":"bad_request"})" },
        { "body null", doctor_token, with(notebook, R"(,"title":"t","body":null)"), 422, "Failed to deserialize" },
        { "tags null", doctor_token, with(notebook, R"(,"title":"t","tags":null)"), 422, "Failed to deserialize" },
        { "is_template null", doctor_token, with(notebook, R"(,"title":"t","is_template":null)"), 422, "Failed to deserialize" },
        { "title null", doctor_token, with(notebook, R"(,"title":null)"), 422, "Failed to deserialize" },
        { "tag not a string", doctor_token, with(notebook, R"(,"title":"t","tags":[1])"), 422, "Failed to deserialize" },
        { "id as text", doctor_token, R"({"notebook_id":"1","title":"t"})", 422, "Failed to deserialize" },
        { "id as float", doctor_token, R"({"notebook_id":1.0,"title":"t"})", 422, "Failed to deserialize" },
        { "key twice", doctor_token, with(notebook, R"(,"title":"t","title":"u")"), 422, "Failed to deserialize" },
        { "no docket", doctor_token, with(999, R"(,"title":"t")"), 404, R"({"error":"not found: notebook 999","code":"not_found"})" },
        { "read only", clinic.sign_in(reader), with(shared, R"(,"title":"t")"), 403,
            fmt::format(R"({{"error":"forbidden: no write/limited permission on notebook {}","code":"forbidden"}})", shared) },
        { "other doctor's unshared docket", clinic.sign_in(reader), with(notebook, R"(,"title":"t")"), 404,
            fmt::format(R"({{"error":"not found: notebook {}","code":"not_found"}})", notebook) },
    };
    for (auto const& c : cases) {
        auto reply = create(c.token, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        // Cutting the reply to the expected length lets one comparison serve full JSON bodies and
        // mere openings. A reply shorter than expected still fails.
        EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.name;
    }
    // The counts cover the whole tables, which works because no case in this test may create a
    // note.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log"), 0);
    EXPECT_TRUE(note_files().empty());
}

TEST_F(WriteNotesTest, CreatePermissionByLevel)
{
    auto writer = clinic.add_user({ .role = Role::Doctor });
    // This doctor neither owns the notebook nor has a role that opens it, so the write grant alone
    // has to be enough.
    clinic.grant_notebook(notebook, writer, "write");
    // A nurse's limited fallback and an administrator's role both add notes.
    for (auto const& token : { doctor_token, nurse_token, admin_token, clinic.sign_in(writer) }) {
        // Unlike is_shared, is_template is taken over on creation, and for each of the four users.
        auto reply = create(token, fmt::format(R"({{"notebook_id":{},"title":"t","is_template":true}})", notebook));
        EXPECT_EQ(reply.status_code(), 200u) << reply.body;
        EXPECT_EQ(body_json(reply)["is_template"], true);
    }
}

TEST_F(WriteNotesTest, FailureInsideTheStepLeavesNothing)
{
    // The trigger makes the audit insert fail, and that must undo the whole change. SQLite rolls
    // back the note, its tags and the index entry, but a file on disk is outside the transaction
    // and has to be removed separately.
    clinic.exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    auto reply = create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"t","body":"findme","tags":["x"]}})", notebook));
    EXPECT_EQ(reply.status_code(), 500u);
    // The text given to RAISE comes back in the reply, which shows that the request failed on this
    // trigger and not for some other reason.
    EXPECT_EQ(reply.body, R"({"error":"database error: audit refused","code":"internal"})");
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM note_tags"), 0);
    EXPECT_EQ(search_hits("findme"), 0);
    EXPECT_TRUE(note_files().empty());

    // The trigger has to go while the note for the second half is created, and returns afterwards
    // so that only the update meets it.
    clinic.exec("DROP TRIGGER refuse_audit");
    auto note = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"t","body":"old","tags":["x"]}})", notebook)));
    auto id = note["id"].get<std::string>();
    clinic.exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    // Title, body and tags all change at once, so each place that could keep a half-applied edit
    // is checked below.
    auto update = send(http::verb::patch, "/api/notes/" + id, doctor_token, R"({"title":"new","body":"new","tags":[]})");
    EXPECT_EQ(update.status_code(), 500u);
    EXPECT_EQ(clinic.query_text("SELECT title || '|' || updated_at FROM notes WHERE id = '" + id + "'"), "t|" + note["updated_at"].get<std::string>());
    // The link to tag "x" survives. The refused update sent an empty list, which would have
    // removed it.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM note_tags"), 1);
    EXPECT_EQ(stored_body(id), "old");
    EXPECT_EQ(search_hits("old"), 1);
    EXPECT_EQ(note_files().size(), 1u); // no new version left behind
}

// The COMMIT itself fails (the step wrote everything): the edit was never
// acknowledged, so nothing of it shows, the old body file included.
TEST_F(WriteNotesTest, FailedCommitLeavesTheOldNoteWhole)
{
    auto note = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Old title","body":"oldword"}})", notebook)));
    auto id = note["id"].get<std::string>();
    auto const old_path = note["body_path"].get<std::string>();
    {
        // The inner block lets go of db before the request is sent, since the request needs the
        // same database.
        auto db = clinic.lock();
        // A commit hook that returns non-zero makes SQLite turn the COMMIT into a rollback. The
        // hook belongs to the connection, so it is set on the one the server uses.
        sqlite3_commit_hook(db->raw(), [](void*) { return 1; }, nullptr);
    }
    auto update = send(http::verb::patch, "/api/notes/" + id, doctor_token, R"({"title":"New title","body":"newword"})");
    {
        auto db = clinic.lock();
        // Passing null removes the hook. Without this the later edit in this test could not commit
        // either.
        sqlite3_commit_hook(db->raw(), nullptr, nullptr);
    }
    EXPECT_EQ(update.status_code(), 500u) << update.body;
    EXPECT_EQ(clinic.query_text("SELECT title || '|' || body_path || '|' || updated_at FROM notes WHERE id = '" + id + "'"),
        "Old title|" + old_path + "|" + note["updated_at"].get<std::string>());
    EXPECT_EQ(file_bytes(old_path), "oldword");
    // Just the old file is left: it was not deleted ahead of the commit, and the new version
    // written for the failed edit was cleaned up.
    EXPECT_EQ(note_files(), std::vector<std::string> { old_path });
    EXPECT_EQ(search_hits("oldword"), 1);
    // The index is part of the same database, so the new word disappears with the rollback and the
    // old word can still be found.
    EXPECT_EQ(search_hits("newword"), 0);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.update'"), 0);

    // The next edit goes through and leaves one file: the version it names.
    auto again = send(http::verb::patch, "/api/notes/" + id, doctor_token, R"({"body":"newword"})");
    ASSERT_EQ(again.status_code(), 200u) << again.body;
    auto const new_path = body_json(again)["body_path"].get<std::string>();
    // Both names begin with the note's id and differ in the suffix. A new version never overwrites
    // the old file, which is why a failed commit can leave the old text intact.
    EXPECT_NE(new_path, old_path);
    EXPECT_EQ(note_files(), std::vector<std::string> { new_path });
    EXPECT_EQ(stored_body(id), "newword");
}

TEST_F(WriteNotesTest, UpdateFieldsIndexAndAudit)
{
    auto id = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Visit","body":"cough","tags":["a","b"]}})", notebook)))["id"].get<std::string>();
    // The field body is the JSON that is sent; title, file and tags are the state expected after
    // it.
    struct Case {
        std::string name;
        std::string body;
        std::string title;
        std::string file;
        std::vector<std::string> tags;
    };
    // The cases build on one another, so their order matters. A missing or null field keeps its
    // value, while [] and "" are real values that clear it: the title set by the second case is
    // still expected in the last, and "cough" stays until the third replaces it.
    std::vector<Case> cases {
        { "empty object", "{}", "Visit", "cough", { "a", "b" } },
        { "title trimmed, body and tags null", R"({"title":"  Checkup  ","body":null,"tags":null})", "Checkup", "cough", { "a", "b" } },
        { "body replaced, tags emptied", R"({"body":"fever","tags":[]})", "Checkup", "fever", {} },
        { "empty body", R"({"body":"","tags":["c"],"is_template":true,"is_shared":true})", "Checkup", "", { "c" } },
    };
    // Reads without a WHERE clause because this test has a single note.
    auto last = clinic.query_text("SELECT updated_at FROM notes");
    for (auto const& c : cases) {
        auto reply = send(http::verb::patch, "/api/notes/" + id, doctor_token, c.body);
        ASSERT_EQ(reply.status_code(), 200u) << c.name << ": " << reply.body;
        auto note = body_json(reply);
        EXPECT_EQ(note["title"], c.title) << c.name;
        EXPECT_EQ(note["body"], c.file) << c.name;
        EXPECT_EQ(note["tags"], nlohmann::ordered_json(c.tags)) << c.name;
        EXPECT_EQ(stored_body(id), c.file) << c.name;
        EXPECT_EQ(note_files().size(), 1u) << c.name; // the replaced version is gone
        // Even the empty object gives the note a new version time, and edits made in quick
        // succession must still get different ones. Clients use this value to tell versions apart,
        // so two equal stamps would hide a change.
        EXPECT_NE(note["updated_at"], last) << c.name;
        EXPECT_EQ(note["updated_at"], clinic.query_text("SELECT updated_at FROM notes")) << c.name;
        last = note["updated_at"].get<std::string>();
    }
    // Four cases give four audit rows, the empty object included. Details stay NULL whatever was
    // changed.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.update' AND details IS NULL AND notebook_id = " + std::to_string(notebook)), 4);
    // The index follows: new title in, old body out.
    EXPECT_EQ(search_hits("checkup"), 1);
    // "cough" was replaced by the third case and "fever" by the empty body of the fourth, so
    // neither may be found any more.
    EXPECT_EQ(search_hits("cough"), 0);
    EXPECT_EQ(search_hits("fever"), 0);
    // With one note, a sum of 2 means that both flags are set.
    EXPECT_EQ(clinic.query_count("SELECT is_template + is_shared FROM notes"), 2);
}

// An update that carries the body answers with the bytes it was sent, not
// with a read of the file: the reply must be exactly what a read of the
// note gives afterwards, whatever the body holds.
TEST_F(WriteNotesTest, UpdateReplyIsTheNoteAsReadAfterwards)
{
    // The tags are given out of alphabetical order, so the reply and the later read also have to
    // agree on how tags are ordered.
    auto id = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Visit","body":"first","tags":["b","a"]}})", notebook)))["id"].get<std::string>();
    struct Case {
        std::string name;
        nlohmann::json change;
    };
    // The first body is built with its length of 42 because a plain C string would end at the NUL
    // and lose ":end". The large body ends in a two-byte character just past 1 MiB, for 1048578
    // bytes in all. The last case sends no body, so that large text has to come from the file.
    std::vector<Case> cases {
        { "escapes, controls and a NUL", { { "body", std::string("line\r\n\ttab \"quoted\" back\\slash \x01 nul:\0:end", 42) } } },
        { "non-ASCII and a character outside the BMP", { { "title", "Café visit" }, { "body", "Ärztin: Blutdruck 120/80 — ok 😀" } } },
        { "empty body with tags", { { "body", "" }, { "tags", { "z" } } } },
        { "one MiB body", { { "body", std::string(1 << 20, 'm') + "\xC3\xA9" } } },
        { "no body: read from the file", { { "title", "Follow-up" } } },
    };
    for (auto const& c : cases) {
        // dump() writes control characters and the NUL as JSON escapes, so they reach the server
        // as valid JSON. It throws on text that is not valid UTF-8, so a new case must use valid
        // text.
        auto reply = send(http::verb::patch, "/api/notes/" + id, doctor_token, c.change.dump());
        // The reply is cut in the failure message because it can be more than a mebibyte long.
        ASSERT_EQ(reply.status_code(), 200u) << c.name << ": " << reply.body.substr(0, 200);
        auto read = send(http::verb::get, "/api/notes/" + id, doctor_token);
        ASSERT_EQ(read.status_code(), 200u) << c.name;
        // Comparing the raw text covers field order and escaping too, not just the values.
        EXPECT_EQ(reply.body, read.body) << c.name;
        if (c.change.contains("body"))
            EXPECT_EQ(body_json(reply)["body"], c.change["body"]) << c.name;
        EXPECT_EQ(stored_body(id), body_json(read)["body"].get<std::string>()) << c.name;
    }
}

TEST_F(WriteNotesTest, UpdateRefusalsInTheirOrder)
{
    auto id = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Visit"}})", notebook)))["id"].get<std::string>();
    auto gone = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Gone"}})", notebook)))["id"].get<std::string>();
    // The note is deleted through the route itself, so it stays in the database marked as deleted
    // and the update has to refuse it.
    ASSERT_EQ(send(http::verb::delete_, "/api/notes/" + gone, doctor_token).status_code(), 200u);
    auto reader = clinic.add_user({ .role = Role::Doctor });
    clinic.grant_note(id, reader, "read");
    auto stranger = clinic.add_user({ .role = Role::Doctor });
    auto before = clinic.query_text("SELECT updated_at FROM notes WHERE id = '" + id + "'");
    struct Case {
        std::string name;
        std::string target;
        std::string token;
        std::string body;
        unsigned status;
        std::string reply;
    };
    // The reader's request has a blank title and still gets 403, so access is checked before the
    // title. The doctor's blank title comes with a body, and the 400 must arrive before any of
    // that body is stored. Flags must be JSON booleans; 1 does not count as true.
    std::vector<Case> cases {
        { "deleted note, even for its author", gone, doctor_token, "{}", 404, fmt::format(R"({{"error":"not found: note {}","code":"not_found"}})", gone) },
        { "no access", id, clinic.sign_in(stranger), "{}", 404, fmt::format(R"({{"error":"not found: note {}","code":"not_found"}})", id) },
        { "read grant with blank title", id, clinic.sign_in(reader), R"({"title":" "})", 403,
            fmt::format(R"({{"error":"forbidden: read-only access to note {}","code":"forbidden"}})", id) },
        { "blank title", id, doctor_token, R"({"title":"  ","body":"x"})", 400, R"({"error":"bad request: title cannot be empty","code":"bad_request"})" },
        { "is_shared as 1", id, doctor_token, R"({"is_shared":1})", 422, "Failed to deserialize" },
        { "missing note", "nope", doctor_token, "{}", 404, R"({"error":"not found: note nope","code":"not_found"})" },
    };
    for (auto const& c : cases) {
        auto reply = send(http::verb::patch, "/api/notes/" + c.target, c.token, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.name;
    }
    // An unchanged version time shows that no refused request touched the row.
    EXPECT_EQ(clinic.query_text("SELECT updated_at FROM notes WHERE id = '" + id + "'"), before);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.update'"), 0);
    // No refused change wrote a body version.
    EXPECT_EQ(stored_body(id), "");
    auto files = note_files();
    // Counts by prefix because the folder also holds files of other notes: deleting a note leaves
    // its body file in place.
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [&](auto const& name) { return name.starts_with(id); }), 1);
    // Literal routes keep their own methods.
    EXPECT_EQ(send(http::verb::patch, "/api/notes/recent", doctor_token, "{}").status_code(), 405u);
}

// A change sent with the version its edits began from applies only while
// that is still the note's version; a later save by anyone makes it a
// conflict that writes nothing, and the sender learns of it after the
// access check, like any other refusal.
TEST_F(WriteNotesTest, UpdateFromAnOlderVersionIsRefused)
{
    auto id = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Summary","body":"Second."}})", notebook)))["id"].get<std::string>();
    auto base = clinic.query_text("SELECT updated_at FROM notes WHERE id = '" + id + "'");
    auto colleague = clinic.add_user({ .role = Role::Doctor, .display_name = "Dr Colleague" });
    clinic.grant_notebook(notebook, colleague, "write");
    auto colleague_token = clinic.sign_in(colleague);
    // Sends a body together with the version it was based on. The list of pairs becomes a JSON
    // object, and dump() escapes the line breaks in the text.
    auto change = [&](std::string const& token, std::string const& body, std::string const& from) {
        return send(http::verb::patch, "/api/notes/" + id, token, nlohmann::json { { "body", body }, { "base_updated_at", from } }.dump());
    };

    // From the current version: applied, and the reply names the next one.
    auto theirs = change(colleague_token, "Second.\n\nColleague's paragraph.", base);
    ASSERT_EQ(theirs.status_code(), 200u) << theirs.body;
    // This is the version the refused changes below must leave in place, and the one the doctor's
    // later change starts from.
    auto current = body_json(theirs)["updated_at"].get<std::string>();
    ASSERT_NE(current, base);

    struct Case {
        std::string name;
        std::string token;
        std::string from;
        unsigned status;
        std::string reply;
    };
    // The doctor still holds the version from before the colleague's save, so the change meets a
    // conflict. The user without access sends the same old version and gets 404, so a conflict is
    // never reported to someone who may not see the note.
    std::vector<Case> cases {
        { "an older version", doctor_token, base, 409,
            fmt::format(R"({{"error":"conflict: note {} was changed after the version this change began from","code":"conflict"}})", id) },
        { "a version the note never had", doctor_token, "", 409, R"({"error":"conflict: note )" },
        { "no access comes first", clinic.sign_in(clinic.add_user({ .role = Role::Doctor })), base, 404, R"({"error":"not found: note )" },
    };
    for (auto const& c : cases) {
        auto reply = change(c.token, "Doctor words typed while the server was down.", c.from);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.name;
    }
    // Nothing of the refused changes was written: row, body version, index, audit.
    EXPECT_EQ(clinic.query_text("SELECT updated_at FROM notes WHERE id = '" + id + "'"), current);
    EXPECT_EQ(stored_body(id), "Second.\n\nColleague's paragraph.");
    EXPECT_EQ(note_files().size(), 1u);
    // "typed" occurs only in the refused text, so a hit would mean that it had reached the index.
    EXPECT_EQ(search_hits("typed"), 0);
    // The single row belongs to the colleague's change; conflicts are not audited as updates.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.update'"), 1);

    // From the version now current, and without a version at all: applied.
    auto mine = change(doctor_token, "Second.\n\nColleague's paragraph.\n\nMine.", current);
    ASSERT_EQ(mine.status_code(), 200u) << mine.body;
    // Without base_updated_at there is no version check, and the change applies to whatever
    // version is current.
    auto any = send(http::verb::patch, "/api/notes/" + id, doctor_token, R"({"title":"Summary 2"})");
    EXPECT_EQ(any.status_code(), 200u) << any.body;
}

// Each version of a note names the user who made it, in the change's reply
// and in every read afterwards: its creator, then whoever last changed it
// in any way (a body, a title alone, a deletion or restore).
TEST_F(WriteNotesTest, EachVersionNamesWhoMadeIt)
{
    auto created = create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Visit","body":"first"}})", notebook));
    ASSERT_EQ(created.status_code(), 200u) << created.body;
    auto id = body_json(created)["id"].get<std::string>();
    EXPECT_EQ(body_json(created)["updated_by_display_name"], "Dr Ames");
    // Each call makes a fresh read. The administrator makes it because the note is also read while
    // it is deleted, between the third and the fourth case.
    auto read_name = [&] { return body_json(send(http::verb::get, "/api/notes/" + id, admin_token))["updated_by_display_name"]; };
    EXPECT_EQ(read_name(), "Dr Ames");

    struct Case {
        std::string name;
        http::verb method;
        std::string path;
        std::string token;
        std::optional<std::string> body;
        std::string expected;
    };
    // The cases run on one note, and the restore needs the deletion before it. The two users take
    // turns, so a name that was not updated would still be the previous one and fail.
    std::vector<Case> cases {
        { "a body saved by the administrator", http::verb::patch, "/api/notes/" + id, admin_token, R"({"body":"second"})", "Admin Cy" },
        { "a title alone by the owner", http::verb::patch, "/api/notes/" + id, doctor_token, R"({"title":"Visit 2"})", "Dr Ames" },
        { "a deletion by the administrator", http::verb::delete_, "/api/notes/" + id, admin_token, std::nullopt, "Admin Cy" },
        { "a restore by the owner", http::verb::post, "/api/notes/" + id + "/restore", doctor_token, std::nullopt, "Dr Ames" },
    };
    for (auto const& c : cases) {
        auto reply = send(c.method, c.path, c.token, c.body);
        ASSERT_EQ(reply.status_code(), 200u) << c.name << ": " << reply.body;
        // Only an update answers with the note. Deletion and restore reply with a plain ok, so for
        // them the name can be seen just in the read that follows.
        if (c.method == http::verb::patch)
            EXPECT_EQ(body_json(reply)["updated_by_display_name"], c.expected) << c.name;
        EXPECT_EQ(read_name(), c.expected) << c.name;
    }
}

TEST_F(WriteNotesTest, UpdateNoticeReachesOnlyReaders)
{
    auto author = clinic.add_user({ .role = Role::Doctor, .display_name = "Dr Gone" });
    auto writer = clinic.add_user({ .role = Role::Doctor });
    auto limited = clinic.add_user({ .role = Role::Doctor });
    auto stranger = clinic.add_user({ .role = Role::Doctor });
    // The role alone would let this user read the note, so the case shows that an inactive account
    // is left out regardless of it.
    auto inactive_admin = clinic.add_user({ .role = Role::Admin, .active = false });
    clinic.grant_notebook(notebook, author, "write");
    // Despite the variable's name, this user holds a read grant, the lowest right in this test
    // that should still bring the notice.
    clinic.grant_notebook(notebook, writer, "read");
    clinic.grant_notebook(notebook, limited, "limited");
    auto id = body_json(create(clinic.sign_in(author), fmt::format(R"({{"notebook_id":{},"title":"Visit"}})", notebook)))["id"].get<std::string>();
    // The author loses access to the docket: they no longer hear of changes.
    clinic.exec(fmt::format("DELETE FROM notebook_acl WHERE user_id = '{}'", author.id));

    std::map<std::string, std::shared_ptr<FakeQueue>> queues;
    // The connections are registered after the note was created, so the queues can hold nothing
    // from the creation, and the notice of the update is the only one expected.
    for (auto const* user : { &doctor, &nurse, &admin, &author, &writer, &limited, &stranger, &inactive_admin }) {
        queues[user->id] = std::make_shared<FakeQueue>();
        clinic.state().hub->register_connection(user->id, user->display_name, "key", queues[user->id]);
    }
    // The title contains quotation marks, which the notice has to escape again when it is written
    // out as JSON.
    auto reply = send(http::verb::patch, "/api/notes/" + id, doctor_token, R"({"title":"Checkup \"2\""})");
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    // The notice is compared as exact text, so its keys have to come in this alphabetical order.
    // Its version time must be the one in the editor's own reply.
    auto expected = fmt::format(R"({{"by_display_name":"Dr Ames","by_user_id":"{}","note_id":"{}","title":"Checkup \"2\"","type":"note.updated","updated_at":"{}"}})",
        doctor.id, id, body_json(reply)["updated_at"].get<std::string>());
    // Owner (the editor), the admin and the read grantee; not the author who
    // lost access, the limited grantee, a stranger or inactive users.
    for (auto const& [user_id, queue] : queues) {
        // The nurse is left out as well: the limited fallback lets her add notes but does not
        // bring her news of other people's.
        bool hears = user_id == doctor.id || user_id == admin.id || user_id == writer.id;
        // A reader's queue must hold exactly one notice, so a second copy would fail as surely as
        // a missing one.
        EXPECT_EQ(queue->take(), hears ? std::vector<std::string> { expected } : std::vector<std::string> {}) << user_id;
    }
}

TEST_F(WriteNotesTest, DeleteAndRestoreByAccess)
{
    auto own = body_json(create(nurse_token, fmt::format(R"({{"notebook_id":{},"title":"Nurse note","body":"bp ok"}})", notebook)))["id"].get<std::string>();
    auto others = body_json(create(doctor_token, fmt::format(R"({{"notebook_id":{},"title":"Doctor note"}})", notebook)))["id"].get<std::string>();
    auto granted = clinic.add_user({ .role = Role::Doctor });
    // This grant is on the note and not on its notebook, and it must be enough to delete the note.
    clinic.grant_note(others, granted, "write");
    auto reader = clinic.add_user({ .role = Role::Doctor });
    clinic.grant_note(others, reader, "read");
    struct Case {
        std::string name;
        http::verb method;
        std::string note;
        std::string token;
        unsigned status;
        std::string reply;
    };
    auto del = http::verb::delete_;
    auto post = http::verb::post;
    // The cases run in order and leave both notes live. Deleting or restoring twice answers ok
    // both times. A limited user may delete her own note but gets 404 for another's, while a read
    // grant gives 403 because that user can already see the note. The last target is
    // percent-encoded, and the reply names it decoded.
    std::vector<Case> cases {
        { "limited nurse deletes her note", del, own, nurse_token, 200, R"({"ok":true})" },
        { "deleting again", del, own, nurse_token, 200, R"({"ok":true})" },
        { "limited nurse restores", post, own, nurse_token, 200, R"({"ok":true})" },
        { "restoring a live note", post, own, nurse_token, 200, R"({"ok":true})" },
        { "limited nurse, other's note", del, others, nurse_token, 404, fmt::format(R"({{"error":"not found: note {}","code":"not_found"}})", others) },
        { "read grant", del, others, clinic.sign_in(reader), 403, fmt::format(R"({{"error":"forbidden: read-only access to note {}","code":"forbidden"}})", others) },
        { "note write grant", del, others, clinic.sign_in(granted), 200, R"({"ok":true})" },
        { "admin restores", post, others, admin_token, 200, R"({"ok":true})" },
        { "no such note", del, "x%20y", doctor_token, 404, R"({"error":"not found: note x y","code":"not_found"})" },
    };
    for (auto const& c : cases) {
        auto target = "/api/notes/" + c.note + (c.method == post ? "/restore" : "");
        auto reply = send(c.method, target, c.token);
        EXPECT_EQ(reply.status_code(), c.status) << c.name;
        EXPECT_EQ(reply.body, c.reply) << c.name;
    }
    // Both deletions by the nurse are recorded, although the second found the note already
    // deleted.
    EXPECT_EQ(clinic.query_count(fmt::format("SELECT COUNT(*) FROM audit_log WHERE action = 'note.delete' AND note_id = '{}' AND notebook_id = {} AND details IS NULL", own, notebook)), 2);
    // Two restores of the nurse's note, one of them on a live note, and one by the administrator.
    // Refused attempts add no row.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.restore'"), 3);
    // Nothing else is touched: body file and index stay.
    EXPECT_EQ(stored_body(own), "bp ok");
    EXPECT_EQ(search_hits("bp"), 1);
    // A sum of 0 means that neither note is marked as deleted at the end.
    EXPECT_EQ(clinic.query_count("SELECT SUM(is_deleted) FROM notes"), 0);
    // An empty id matches no route and gives 404. The path in the next check does exist, but not
    // for this method, hence 405.
    EXPECT_EQ(send(http::verb::delete_, "/api/notes/", doctor_token).status_code(), 404u);
    EXPECT_EQ(send(http::verb::delete_, "/api/notes/recent", doctor_token).status_code(), 405u);
}

} // namespace
} // namespace velmora
