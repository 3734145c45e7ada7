// Docket creation and update and the master-note upkeep route through the
// real request layers, and the master note's own skeleton.

#include "patient_master/master_note.hpp"
#include "realtime/hub.hpp"
#include "test_support/content_fixture.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "test_support/write_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::realtime::FakeQueue;
namespace fs = std::filesystem;

// Keeps one signed-in token for each of a doctor, a nurse and an administrator, and sends request
// bodies as raw JSON text. Tests compare replies with the stored rows, the body files under the
// notes directory and, for creation, the notices put on fake queues.
class WriteNotebooksTest : public test::WriteRoutesTest {
protected:
    void SetUp() override
    {
        WriteRoutesTest::SetUp();
        doctor = clinic.add_user({ .role = Role::Doctor, .display_name = "Dr Ames" });
        nurse = clinic.add_user({ .role = Role::Nurse });
        admin = clinic.add_user({ .role = Role::Admin, .display_name = "Admin Cy" });
        doctor_token = clinic.sign_in(doctor);
        nurse_token = clinic.sign_in(nurse);
        admin_token = clinic.sign_in(admin);
    }

    // Takes a token instead of a user, so that an empty one can stand for no session. The body is
    // passed as text, which lets a test send broken JSON or a repeated key.
    Reply send(http::verb method, std::string target, std::string const& token, std::optional<std::string> json = {})
    {
        return clinic.request(method, std::move(target), token, std::move(json));
    }
    // Reads in binary mode so line ends and UTF-8 bytes compare exactly. A file that cannot be
    // opened gives an empty string, which then fails the comparison.
    std::string file_bytes(std::string const& name)
    {
        std::ifstream file(clinic.data_dir() / "notes" / name, std::ios::binary);
        return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    }

    AuthUser doctor, nurse, admin;
    std::string doctor_token, nurse_token, admin_token;
};

// Spelled out in full here instead of calling the production code, so a change to the skeleton
// shows up as a failure. The title fills the heading, and the label fills only the "Notes about"
// line.
std::string expected_markdown(std::string const& title, std::string const& label)
{
    return "# " + title
        + "\n\n_Auto-generated patient summary. Fill in the fields and edit freely._\n\n**Patient ID:**\n\n**Date of Birth:**\n\n"
          "**Phone:**\n\n**Email:**\n\n**Address:**\n\n**Next of kin:**\n\n**Insurance:**\n\n---\n\n## Allergies\n\n"
          "_(none recorded \u2014 update as needed)_\n\n## Chronic conditions\n\n_(none recorded \u2014 update as needed)_\n\n"
          "## Current medications\n\n_(none recorded \u2014 update as needed)_\n\n## Notes about "
        + label
        + "\n\n_Free space for clinician notes that don't belong on a single visit._\n\n---\n\n## Visit history\n\n"
          "_Visits added to this docket are automatically back-linked from here._\n";
}

TEST(MasterNoteText, LabelAndSkeleton)
{
    struct Case {
        std::string display_name;
        std::optional<std::string> key;
        std::string label;
    };
    std::vector<Case> cases {
        { "  Jane Doe  ", std::nullopt, "  Jane Doe  " },
        { "John Smith", "smith:john", "John" },
        { "John Smith", "smith:", "" },
        { "John Smith", "smith", "John Smith" },
        { "\u00c9lodie Doe", "doe:\u00e9lodie", "\u00c9lodie" },
        { "Strauss", "strauss:\u00dfa", "SSa" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(patient_master::first_name_label(c.display_name, c.key), c.label) << c.display_name;
    EXPECT_EQ(patient_master::master_note_markdown("John Smith", "John"), expected_markdown("John Smith", "John"));
}

TEST_F(WriteNotebooksTest, CreateAnswersWhatIsStoredAndMakesTheMasterNote)
{
    // The name is padded with blanks and ends in a number: the blanks are trimmed, the number
    // stays in the name but does not reach the patient key.
    auto reply = send(http::verb::post, "/api/notebooks", admin_token, R"({"name":"  SMITH, John 12345 ","is_shared":true})");
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto notebook = body_json(reply);
    auto id = notebook["id"].get<std::int64_t>();
    auto master = notebook["master_note_id"].get<std::string>();
    auto created_at = notebook["created_at"].get<std::string>();
    EXPECT_NE(created_at.find("+00:00"), std::string::npos);
    // The whole text is compared, which fixes field order and spacing. The id, the master note's
    // id and the time come from the reply itself. The count of 1 is the master note, and the
    // creator is "owner" here even though they are an administrator.
    EXPECT_EQ(reply.body,
        fmt::format(R"({{"id":{},"name":"SMITH, John 12345","owner_user_id":"{}","owner_display_name":"Admin Cy","patient_canonical_key":"smith:john","master_note_id":"{}","is_shared":true,"created_at":"{}","note_count":1,"my_permission":"owner"}})",
            id, admin.id, master, created_at));
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT patient_canonical_key FROM notebooks WHERE id = {}", id)), "smith:john");
    // The label "John" comes from the key smith:john, while the heading keeps the full name as
    // stored.
    EXPECT_EQ(file_bytes(clinic.query_text(fmt::format("SELECT body_path FROM notes WHERE id = '{}'", master))),
        expected_markdown("SMITH, John 12345", "John"));
    // The last part is the SQL comparison, which yields 1 when both times are equal.
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT title || '|' || created_by_user_id || '|' || (created_at = updated_at) FROM notes WHERE id = '{}'", master)),
        "SMITH, John 12345|" + admin.id + "|1");
    // The word occurs only in the skeleton's text, so a match shows that the new body was put in
    // the search index.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'allergies'"), 1);
    // In SQL, joining NULL to text gives NULL, and group_concat skips NULLs. Without ifnull the
    // create entry, which has no note, would drop out of the result. The inner query sets the
    // order of the entries.
    EXPECT_EQ(clinic.query_text("SELECT group_concat(action || ':' || ifnull(note_id, '-') || ':' || notebook_id || ':' || details, ' / ') FROM (SELECT * FROM audit_log ORDER BY id)"),
        fmt::format("notebook.create:-:{0}:name=SMITH, John 12345 / notebook.master.generated:{1}:{0}:name=SMITH, John 12345", id, master));
    // A later read ranks the administrator's role first.
    EXPECT_EQ(body_json(send(http::verb::get, fmt::format("/api/notebooks/{}", id), admin_token))["my_permission"], "admin");

    // A key sent as empty text is stored as sent and the name is not classified.
    auto keyed = body_json(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"DOE, Jane","patient_canonical_key":""})"));
    // Empty text and null are different here: this key is kept as "", even though "DOE, Jane" has
    // the form that would give a key.
    EXPECT_EQ(keyed["patient_canonical_key"], "");
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT patient_canonical_key FROM notebooks WHERE id = {}", keyed["id"].get<std::int64_t>())), "");
    // A name that names no patient leaves the key null.
    auto plain = body_json(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"John Smith","patient_canonical_key":null})"));
    EXPECT_TRUE(plain["patient_canonical_key"].is_null());
    // A missing is_shared means false, whereas an explicit null is refused in the next test.
    EXPECT_EQ(plain["is_shared"], false);
}

TEST_F(WriteNotebooksTest, CreateRefusals)
{
    // Takes the name that the case variant below collides with.
    ASSERT_EQ(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"Clinic"})").status_code(), 200u);
    struct Case {
        std::string name;
        std::string token;
        std::string body;
        unsigned status;
        std::string reply;
    };
    std::vector<Case> cases {
        { "nurse, blank name", nurse_token, R"({"name":" \u3000 "})", 400, R"({"error":"bad request: name is required","code":"bad_request"})" },
        { "nurse", nurse_token, R"({"name":"Ward"})", 403, R"({"error":"forbidden: only admins and doctors can create notebooks","code":"forbidden"})" },
        { "ASCII case variant", doctor_token, R"({"name":" CLINIC "})", 409, R"({"error":"conflict: a notebook named 'CLINIC' already exists","code":"conflict"})" },
        { "is_shared null", doctor_token, R"({"name":"x","is_shared":null})", 422, "Failed to deserialize" },
        { "name missing", doctor_token, R"({"is_shared":true})", 422, "Failed to deserialize" },
        { "key twice", doctor_token, R"({"name":"x","name":"y"})", 422, "Failed to deserialize" },
        { "no session", "", "{", 401, R"({"error":"not authenticated","code":"unauthenticated"})" },
    };
    for (auto const& c : cases) {
        auto reply = send(http::verb::post, "/api/notebooks", c.token, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        // Only the start is compared, since the 422 cases give just the opening words of their
        // message.
        EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.name;
    }
    // Only the docket made at the start exists, so none of the refusals stored anything.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notebooks"), 1);
    // Only ASCII letters fold: these are two names.
    EXPECT_EQ(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"\u00e9cole"})").status_code(), 200u);
    // The small and the capital accented letter do not collide, while " CLINIC " did collide with
    // "Clinic" above.
    EXPECT_EQ(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"\u00c9cole"})").status_code(), 200u);
}

TEST_F(WriteNotebooksTest, CreateNoticeReachesThoseWhoMaySeeTheDocket)
{
    auto colleague = clinic.add_user({ .role = Role::Doctor });
    auto station = clinic.add_user({ .role = Role::Intake });
    // Gets a live connection like the others, so silence on this queue comes from the account
    // being inactive and not from a missing connection.
    auto gone_nurse = clinic.add_user({ .role = Role::Nurse, .active = false });
    std::map<std::string, std::shared_ptr<FakeQueue>> queues;
    for (auto const* user : { &doctor, &nurse, &admin, &colleague, &station, &gone_nurse }) {
        queues[user->id] = std::make_shared<FakeQueue>();
        clinic.state().hub->register_connection(user->id, user->display_name, "key", queues[user->id]);
    }
    struct Case {
        std::string name;
        std::string body;
        std::set<std::string> hears;
    };
    // Administrators and nurses see every docket; a doctor or a station only
    // their own, shared ones and granted ones; nobody inactive hears anything.
    std::vector<Case> cases {
        { "unshared", R"({"name":"SMITH, John"})", { doctor.id, nurse.id, admin.id } },
        { "shared", R"({"name":"Clinic forms","is_shared":true})", { doctor.id, nurse.id, admin.id, colleague.id, station.id } },
        { "refused", R"({"name":"smith, john"})", {} },
    };
    for (auto const& c : cases) {
        auto reply = send(http::verb::post, "/api/notebooks", doctor_token, c.body);
        // Stays empty for a refused creation, where no user is expected to hear anything.
        std::string expected;
        if (reply.status_code() == 200u)
            expected = fmt::format(R"({{"by_display_name":"Dr Ames","by_user_id":"{}","notebook_id":"{}","type":"notebook.created"}})",
                doctor.id, body_json(reply)["id"].get<std::int64_t>());
        // Each queue must hold this case's notice and nothing more, so take has to leave none
        // behind from the case before. The creator is among those who hear it.
        for (auto const& [user_id, queue] : queues) {
            auto heard = queue->take();
            EXPECT_EQ(heard, c.hears.contains(user_id) ? std::vector<std::string> { expected } : std::vector<std::string> {})
                << c.name << ": " << user_id;
        }
    }
}

// Making the docket and making its master note succeed or fail separately: the second may be
// undone without losing the first.
TEST_F(WriteNotebooksTest, MasterNoteFailureKeepsTheNotebook)
{
    // The trigger stops only the audit entry for the master note; the notebook.create entry still
    // goes through.
    clinic.exec("CREATE TRIGGER refuse_master BEFORE INSERT ON audit_log WHEN NEW.action = 'notebook.master.generated' "
                "BEGIN SELECT RAISE(ABORT, 'no master'); END");
    auto reply = send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"SMITH, John"})");
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto notebook = body_json(reply);
    EXPECT_TRUE(notebook["master_note_id"].is_null());
    // "SMITH, John" would normally give smith:john. The key is absent because it is undone along
    // with the master note.
    EXPECT_TRUE(notebook["patient_canonical_key"].is_null());
    EXPECT_EQ(notebook["note_count"], 0);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(clinic.query_text("SELECT ifnull(patient_canonical_key, 'null') FROM notebooks"), "null");
    // The rollback covers the disk too: no body file is left behind without a row.
    EXPECT_TRUE(fs::is_empty(clinic.data_dir() / "notes"));
}

// The cases run in sequence on one docket, so the row read after the loop is the sum of the
// updates that were accepted.
TEST_F(WriteNotebooksTest, UpdateChecksThenChangesEachGivenColumn)
{
    auto mine = body_json(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"Alpha"})"))["id"].get<std::int64_t>();
    auto other = body_json(send(http::verb::post, "/api/notebooks", doctor_token, R"({"name":"Beta"})"))["id"].get<std::int64_t>();
    auto reader = clinic.add_user({ .role = Role::Doctor });
    clinic.grant_notebook(mine, reader, "read");
    auto path = fmt::format("/api/notebooks/{}", mine);
    struct Case {
        std::string name;
        std::string token;
        std::string body;
        unsigned status;
        std::string reply; // prefix
    };
    // The right to write is checked before the new name. The clash with "Beta" ignores case, but a
    // docket does not clash with itself, so " ALPHA " is accepted and trimmed. For the name and
    // the flag null means unchanged, while for the master note it clears the link.
    std::vector<Case> cases {
        { "limited nurse", nurse_token, "{}", 403, fmt::format(R"({{"error":"forbidden: no write permission on notebook {}")", mine) },
        { "read grant", clinic.sign_in(reader), "{}", 403, "{\"error\":\"forbidden: no write permission" },
        { "blank name", doctor_token, R"({"name":" ","is_shared":true})", 400, R"({"error":"bad request: name cannot be empty")" },
        { "another's name", doctor_token, R"({"name":"BETA","is_shared":true,"master_note_id":null})", 409,
            R"({"error":"conflict: another notebook is already named 'BETA'")" },
        { "own name in another case", doctor_token, R"({"name":" ALPHA "})", 200, "{\"id\":" },
        { "nulls: name and flag kept, link cleared", doctor_token, R"({"name":null,"is_shared":null,"master_note_id":null,"patient_canonical_key":"any text"})", 200, "{\"id\":" },
        { "empty object", doctor_token, "{}", 200, "{\"id\":" },
    };
    for (auto const& c : cases) {
        auto reply = send(http::verb::patch, path, c.token, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.name;
    }
    // The flag is still 0 although two refused updates asked for true, so a refusal changes no
    // column. The key is stored as sent, without having to look like a patient key.
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT name || '|' || is_shared || '|' || ifnull(master_note_id, 'null') || '|' || patient_canonical_key FROM notebooks WHERE id = {}", mine)),
        "ALPHA|0|null|any text");
    // Three is the number of accepted updates; the empty object changes nothing but is still
    // logged.
    EXPECT_EQ(clinic.query_count(fmt::format("SELECT COUNT(*) FROM audit_log WHERE action = 'notebook.update' AND notebook_id = {} AND details IS NULL", mine)), 3);
    EXPECT_EQ(send(http::verb::patch, "/api/notebooks/999", doctor_token, "{}").status_code(), 404u);
    EXPECT_EQ(send(http::verb::patch, "/api/notebooks/x", doctor_token, "{}").status_code(), 400u);
    // The reply is the docket as stored, with its live-note count.
    auto reply = body_json(send(http::verb::patch, fmt::format("/api/notebooks/{}", other), doctor_token, R"({"is_shared":true})"));
    EXPECT_EQ(reply["is_shared"], true);
    // The one live note is the master note made when the docket was created.
    EXPECT_EQ(reply["note_count"], 1);
    EXPECT_EQ(reply["my_permission"], "owner");
}

// Repeated calls are harmless: a live master note is returned as it is, and a new one is made only
// when the link is stale or names no note.
TEST_F(WriteNotebooksTest, EnsureMasterRepairsOnlyWhenNeeded)
{
    // Added by the fixture without a key, unlike a docket made through the route, which would get
    // smith:john.
    auto notebook = clinic.add_notebook({ .name = "SMITH, John", .owner_user_id = doctor.id });
    auto live = clinic.add_note({ .notebook_id = notebook, .title = "Summary", .body = std::string("kept") });
    clinic.set_master_note(notebook, live);
    auto path = fmt::format("/api/notebooks/{}/ensure-patient-master", notebook);

    // The nurse has no grant here; the limited access of the role is enough for this route, though
    // it was not enough for an update.
    auto same = send(http::verb::post, path, nurse_token);
    ASSERT_EQ(same.status_code(), 200u) << same.body;
    EXPECT_EQ(body_json(same)["id"], live);
    EXPECT_EQ(body_json(same)["body"], "kept");
    // Returning the existing master note logs nothing, so the later totals count repairs alone.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log"), 0);

    clinic.exec(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = '{}'", live));
    auto repaired = send(http::verb::post, path, nurse_token);
    ASSERT_EQ(repaired.status_code(), 200u) << repaired.body;
    auto note = body_json(repaired);
    // A deleted master note is replaced, not brought back.
    EXPECT_NE(note["id"], live);
    // The stored NULL key stays: the name is not classified here.
    EXPECT_EQ(note["body"], expected_markdown("SMITH, John", "SMITH, John"));
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT master_note_id || '|' || ifnull(patient_canonical_key, 'null') FROM notebooks WHERE id = {}", notebook)),
        note["id"].get<std::string>() + "|null");
    // The old note keeps its row and stays deleted after the repair.
    EXPECT_EQ(clinic.query_count(fmt::format("SELECT is_deleted FROM notes WHERE id = '{}'", live)), 1);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'notebook.master.generated'"), 1);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log"), 1);

    // Points the link at an id that no note has. Sharing the docket lets the next doctor see it,
    // so their refusal is a 403 about the level and not a 404.
    clinic.exec(fmt::format("UPDATE notebooks SET master_note_id = 'dangling', is_shared = 1 WHERE id = {}", notebook));
    auto reader = clinic.add_user({ .role = Role::Doctor });
    EXPECT_EQ(send(http::verb::post, path, clinic.sign_in(reader)).body,
        fmt::format(R"({{"error":"forbidden: no write/limited permission on notebook {}","code":"forbidden"}})", notebook));
    EXPECT_EQ(send(http::verb::post, "/api/notebooks/999/ensure-patient-master", admin_token).status_code(), 404u);
    EXPECT_EQ(send(http::verb::post, path, admin_token).status_code(), 200u);
    // One entry for each of the two repairs; the refused call and the missing docket added none.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log"), 2);
}

TEST_F(WriteNotebooksTest, MasterNoteLinksLiveNotesOfItsNotebook)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    for (int i = 0; i < 3; ++i)
        clinic.add_note({ .notebook_id = notebook });
    // This deleted note and the template below are the two that must not be linked.
    clinic.add_note({ .notebook_id = notebook, .is_deleted = true });
    clinic.add_note({ .notebook_id = notebook, .is_template = true });
    auto path = fmt::format("/api/notebooks/{}/ensure-patient-master", notebook);
    auto first = body_json(send(http::verb::post, path, doctor_token))["id"].get<std::string>();
    // Three live notes of the five in the docket.
    EXPECT_EQ(clinic.query_count(fmt::format("SELECT COUNT(*) FROM note_links WHERE from_note_id = '{}'", first)), 3);
    clinic.exec(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = '{}'", first));
    clinic.exec(fmt::format("UPDATE notes SET is_deleted = 0 WHERE id = '{}'", first)); // live again, but no longer linked
    // Clearing the link makes the next call create a second master note, with the first now an
    // ordinary live note.
    clinic.exec(fmt::format("UPDATE notebooks SET master_note_id = NULL WHERE id = {}", notebook));
    auto second = body_json(send(http::verb::post, path, doctor_token))["id"].get<std::string>();
    // The three visits plus the first master note make four; the new note does not link to itself.
    EXPECT_EQ(clinic.query_count(fmt::format("SELECT COUNT(*) FROM note_links WHERE from_note_id = '{}'", second)), 4);
}

} // namespace
} // namespace velmora
