// Dockets and notes as the read routes answer them: the records byte for
// byte, permissions, paging, body files, and the lists' own filters.

#include "routes/api_read.hpp"
#include "core/os_file.hpp"
#include "test_support/content_fixture.hpp"
#include "velmora/test_support/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;
using namespace std::chrono_literals;

// Each test seeds users, dockets and notes through the shared `clinic`, sends GET requests to the
// read router as one of those users, and compares the status, the JSON and the order of the reply
// with expected values. SetUp mounts the router and adds a doctor, a nurse and an admin before the
// test body runs. Some tests then bend rows with raw SQL or place body files by hand, to reach
// states the fixture's own calls do not give. note_ids turns a list of notes into its ids in reply
// order, so one comparison checks which notes came and how they were sorted.
std::vector<std::string> note_ids(nlohmann::ordered_json const& list)
{
    std::vector<std::string> ids;
    for (auto const& item : list)
        ids.push_back(item["id"].get<std::string>());
    return ids;
}

// GoogleTest builds a new object of this class for each test, so the rows and files one test
// damages are not carried into the next through these members.
class ReadNotesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clinic.serve(api_read_router());
        doctor = clinic.add_user({ .role = Role::Doctor, .display_name = "Dr Ames" });
        nurse = clinic.add_user({ .role = Role::Nurse });
        admin = clinic.add_user({ .role = Role::Admin });
    }

    // The minute is padded to two digits, so at(4) gives 2024-03-01T09:04:00+00:00 and comparing
    // the texts gives the same order as comparing the times. That holds for minutes 0 to 59, and
    // the tests use distinct minutes wherever they check a newest-first order.
    std::string at(int minute) { return fmt::format("2024-03-01T09:{:02}:00+00:00", minute); }

    ContentFixture clinic;
    AuthUser doctor, nurse, admin;
};

TEST_F(ReadNotesTest, NotebookListRecordsByteForByte)
{
    auto gone = clinic.add_user({ .role = Role::Doctor, .display_name = "Dr Gone", .active = false });
    // The beta docket is created before the Alpha one, so a reply in order of creation would fail
    // the comparison below.
    auto beta = clinic.add_notebook({ .name = "beta docket", .owner_user_id = gone.id, .is_shared = 2, .patient_canonical_key = "reyes|alma|1970" });
    auto alpha = clinic.add_notebook({ .name = "Alpha docket" });
    // Pins the creation time of both dockets, since the expected text spells it out and the time
    // of the run would differ.
    clinic.exec("UPDATE notebooks SET created_at = '2024-02-02 10:00:00'");
    // Of the three notes added here the master note and the form make note_count 2; the deleted
    // one is left out. Alpha has no notes and must still be listed, with 0.
    auto master = clinic.add_note({ .notebook_id = beta, .title = "Summary" });
    clinic.set_master_note(beta, master);
    clinic.add_note({ .notebook_id = beta, .title = "Form", .is_template = true });
    clinic.add_note({ .notebook_id = beta, .title = "Gone", .is_deleted = true });

    auto reply = clinic.get("/api/notebooks", clinic.sign_in(admin));
    ASSERT_EQ(reply.status_code(), 200u);
    EXPECT_EQ(reply.headers[http::field::content_type], "application/json");
    // NOCASE order; an inactive owner still gives the name; is_shared 2 is true;
    // live notes and templates count, deleted ones do not; the admin is "admin".
    EXPECT_EQ(reply.body,
        fmt::format(R"([{{"id":{},"name":"Alpha docket","owner_user_id":null,"owner_display_name":null,"patient_canonical_key":null,)"
                    R"("master_note_id":null,"is_shared":false,"created_at":"2024-02-02 10:00:00","note_count":0,"my_permission":"admin"}},)"
                    R"({{"id":{},"name":"beta docket","owner_user_id":"{}","owner_display_name":"Dr Gone","patient_canonical_key":"reyes|alma|1970",)"
                    R"("master_note_id":"{}","is_shared":true,"created_at":"2024-02-02 10:00:00","note_count":2,"my_permission":"admin"}}])",
            alpha, beta, gone.id, master));

    auto single = clinic.get("/api/notebooks/" + std::to_string(beta), clinic.sign_in(admin));
    EXPECT_EQ(single.status_code(), 200u);
    // Index 1 is the beta docket, because Alpha sorts first. The single route must give the same
    // record as the list, permission and note count included.
    EXPECT_EQ(body_json(single), body_json(reply)[1]);
}

TEST_F(ReadNotesTest, EachListedNotebookCarriesTheCallersPermission)
{
    auto other = clinic.add_user({ .role = Role::Doctor });
    // The names start with a to f so that the name order of the reply is known, and each docket
    // stands for one way a caller may or may not reach it.
    auto owned = clinic.add_notebook({ .name = "a owned", .owner_user_id = doctor.id });
    auto shared = clinic.add_notebook({ .name = "b shared", .owner_user_id = other.id, .is_shared = 1 });
    auto written = clinic.add_notebook({ .name = "c write grant", .owner_user_id = other.id });
    auto limited = clinic.add_notebook({ .name = "d limited grant", .owner_user_id = other.id });
    clinic.add_notebook({ .name = "e closed", .owner_user_id = other.id });
    // A stored 2 does not share the docket: the doctor's list leaves it out and the nurse gets
    // "limited" where a shared docket gives her "read". The record itself still writes is_shared
    // as true for 2, as the byte-for-byte test shows.
    clinic.add_notebook({ .name = "f shared as 2", .owner_user_id = other.id, .is_shared = 2 });
    clinic.grant_notebook(written, doctor, "write");
    clinic.grant_notebook(limited, doctor, "limited");

    // Keeps name and permission as pairs in reply order, so a docket that is missing, extra or out
    // of place fails the comparison as surely as a wrong permission.
    auto permissions_of = [&](AuthUser const& user) {
        std::vector<std::pair<std::string, std::string>> seen;
        for (auto const& notebook : body_json(clinic.get("/api/notebooks", clinic.sign_in(user))))
            seen.emplace_back(notebook["name"], notebook["my_permission"]);
        return seen;
    };
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(permissions_of(doctor), (Seen { { "a owned", "owner" }, { "b shared", "read" }, { "c write grant", "write" }, { "d limited grant", "limited" } }));
    // The nurse holds no grant at all, yet all six dockets are listed for her: "read" on the
    // shared one and "limited" on the rest. The doctor, without a grant, does not see "e closed".
    EXPECT_EQ(permissions_of(nurse), (Seen { { "a owned", "limited" }, { "b shared", "read" }, { "c write grant", "limited" }, { "d limited grant", "limited" },
                                         { "e closed", "limited" }, { "f shared as 2", "limited" } }));
    // An intake station lists shared dockets like anyone, as a reader.
    auto intake = clinic.add_user({ .role = Role::Intake });
    EXPECT_EQ(permissions_of(intake), (Seen { { "b shared", "read" } }));
    // With every share flag cleared the intake station has nothing left to list, and the answer is
    // an empty array rather than an error.
    clinic.exec("UPDATE notebooks SET is_shared = 0");
    EXPECT_EQ(clinic.get("/api/notebooks", clinic.sign_in(intake)).body, "[]");
    (void)owned;
    (void)shared;
}

TEST_F(ReadNotesTest, NotebookListWorksPastTheHostParameterLimit)
{
    // About three times the bound-parameter limit, so a route that bound one parameter per docket
    // would fail here.
    constexpr int notebook_count = 100'000; // SQLite refuses more than 32,766 bound parameters
    // One statement makes all the rows: k counts from 1 to 100,000 and each number becomes a name.
    // The zero padding keeps name order equal to number order, which the checks on the first and
    // last records rely on.
    clinic.exec(fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
                            "INSERT INTO notebooks (name) SELECT printf('Patient %06d', i) FROM k",
        notebook_count));
    auto reply = clinic.get("/api/notebooks", clinic.sign_in(nurse));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body.substr(0, 200);
    // Counted in the text: parsing 100,000 records would dominate the test.
    std::size_t records = 0;
    // The first search asks for the whole "limited" pair and later ones just for the key, so each
    // record adds one to the count. Restarting at `at + 1` steps past the match just counted;
    // without it the loop would find the same place for ever.
    for (auto at = reply.body.find("\"my_permission\":\"limited\""); at != std::string::npos; at = reply.body.find("\"my_permission\"", at + 1))
        ++records;
    EXPECT_EQ(records, std::size_t(notebook_count));
    EXPECT_TRUE(reply.body.starts_with(R"([{"id":1,"name":"Patient 000001",)")) << reply.body.substr(0, 100);
    EXPECT_NE(reply.body.find(R"({"id":100000,"name":"Patient 100000",)"), std::string::npos);

    // The tag list is asked for by the same caller over the same 100,000 dockets, as it must not
    // run into the parameter limit either.
    auto tags = clinic.get("/api/tags", clinic.sign_in(nurse));
    EXPECT_EQ(tags.status_code(), 200u);
}

TEST_F(ReadNotesTest, NoteRecordByteForByte)
{
    auto gone = clinic.add_user({ .role = Role::Doctor });
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    // The note mixes values that are easy to alter on the way out: quotes, a line break and a
    // non-ASCII letter, a share flag of 2, and two different time formats that must come back as
    // stored. The tags go in as beta, Alpha, gamma and are expected sorted. It is also deleted,
    // and its docket's owner can still open it by id.
    auto id = clinic.add_note({ .notebook_id = notebook, .title = "Visit \"1\"", .body = "# Héllo\nline two", .created_by_user_id = gone.id,
        .is_deleted = true, .is_shared = 2, .created_at = "2024-01-02 03:04:05", .updated_at = "2024-05-06T07:08:09.5+00:00",
        .tags = { "beta", "Alpha", "gamma" } });
    clinic.exec("DELETE FROM users WHERE id = '" + gone.id + "'"); // author gone: created_by_user_id becomes NULL
    // Sets the column outright, so the expected null does not depend on what deleting the user did
    // to it.
    clinic.exec("UPDATE notes SET created_by_user_id = NULL");

    auto reply = clinic.get("/api/notes/" + id, clinic.sign_in(doctor));
    ASSERT_EQ(reply.status_code(), 200u);
    // {0} is the note's id and appears twice, as the id and in body_path, because the fixture's
    // body file is named after the note.
    EXPECT_EQ(reply.body,
        fmt::format(R"({{"id":"{0}","notebook_id":{1},"title":"Visit \"1\"","body":"# Héllo\nline two","body_path":"{0}.md",)"
                    R"("created_at":"2024-01-02 03:04:05","updated_at":"2024-05-06T07:08:09.5+00:00","created_by_user_id":null,)"
                    R"("is_template":false,"is_shared":true,"is_deleted":true,"tags":["Alpha","beta","gamma"],"updated_by_display_name":null}})",
            id, notebook));
}

// A body read again while its file looks the same is served from memory,
// with the JSON text kept from the first read: the reply must be the one
// the file gives, byte for byte, whatever the body holds.
TEST_F(ReadNotesTest, ANoteReadFromMemoryIsTheSameReplyAsFromItsFile)
{
    using namespace std::string_literals;
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    // The bodies differ in what JSON must do with them: nothing, an empty value, quotes and
    // backslashes, control characters, multi-byte text and the two Unicode line separators. The s
    // suffix on the fourth keeps the text after \0, which a conversion from a plain literal would
    // cut off. The last is 300 * 1024 = 307,200 letters plus a tail that still needs escaping.
    std::string const bodies[] = {
        "plain text",
        "",
        R"(said "fine" \ C:\temp\ "")",
        "tab\tline\ncr\rback\bfeed\fnul\0 one\x01 us\x1f del\x7f"s,
        "Grüße, 東京, 🙂, é",
        "one\u2028two\u2029three",
        std::string(300 * 1024, 'a') + "\"\n\u2028é", // longer than what is kept in memory
    };
    // Title and tags are the same for each note, so the replies differ by id, body and times.
    std::vector<std::string> ids;
    for (auto const& body : bodies)
        ids.push_back(clinic.add_note({ .notebook_id = notebook, .title = "Visit \"1\"", .body = body, .tags = { "beta", "Alpha" } }));
    // A file changed within the last second or so is read whole at every
    // read; past that its verdict and texts are remembered.
    auto const settled = [&] {
        auto const now = std::chrono::system_clock::now().time_since_epoch();
        for (auto const& id : ids) {
            os::FileInfo info {};
            // A failed lookup counts as not settled, so the wait goes on. Otherwise each file must
            // have last changed at least 2 s ago: one changed 1.5 s ago gives false. The 2 s leave
            // a margin over the second or so in which a file is read whole at each read.
            if (os::path_info(clinic.data_dir() / "notes" / (id + ".md"), info) != 0 || now - std::chrono::nanoseconds(info.changed_ns) < 2s)
                return false;
        }
        return true;
    };
    // This wait has to come before the first read. With files still fresh, both reads below would
    // go to the file, and their equality would say nothing about the copy in memory.
    ASSERT_TRUE(test::wait_until(settled, 10s));

    auto token = clinic.sign_in(doctor);
    // Two identical requests in a row: the first reads the file and the second may use what was
    // kept. Comparing the two is not enough, as both could be wrong alike, so the reply is also
    // checked against the body that was stored.
    for (std::size_t i = 0; i < std::size(bodies); ++i) {
        // Names a failing case by its index, since printing the body itself would mean 300 KiB of
        // text or raw control characters.
        SCOPED_TRACE(i);
        auto from_file = clinic.get("/api/notes/" + ids[i], token);
        auto from_memory = clinic.get("/api/notes/" + ids[i], token);
        ASSERT_EQ(from_file.status_code(), 200u);
        ASSERT_EQ(from_memory.status_code(), 200u);
        EXPECT_EQ(from_memory.body, from_file.body);
        // The body as the record writer writes a text value, between its neighbours.
        auto const body_value = "\"body\":" + nlohmann::json(bodies[i]).dump() + ",\"body_path\":\"" + ids[i] + ".md\",";
        EXPECT_NE(from_memory.body.find(body_value), std::string::npos);
        EXPECT_EQ(body_json(from_memory)["body"], bodies[i]);
        EXPECT_EQ(body_json(from_memory)["title"], "Visit \"1\"");
    }
}

TEST_F(ReadNotesTest, BodyFileProblemsAreNeverServedAsTheNote)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto notes = clinic.data_dir() / "notes";
    // A folder whose name looks like a body file: the path exists, but there is no text to read
    // from it.
    std::filesystem::create_directories(notes / "folder.md");
    std::filesystem::create_directories(notes / "sub");
    std::ofstream(notes / "sub" / "inner.md") << "inner body";
    // On POSIX systems a backslash and a colon are ordinary characters in a file name, so this
    // makes one file directly inside notes.
    std::ofstream(notes / "C:\\visits\\x.md") << "windows-looking name";
    std::ofstream(clinic.data_dir() / "outside.md") << "outside body";
    // The byte E9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, which the end of the
    // file cuts short here.
    std::ofstream(notes / "latin1.md") << "caf\xe9";
    // Opening the stream is enough to create the file, with no bytes in it.
    std::ofstream(notes / "empty.md");

    // Nothing: the body is damaged (missing, unreadable, outside the folder
    // or not UTF-8) and is never served as the note's text.
    struct Case {
        char const* name;
        std::string body_path;
        // An absent value and an empty string are different outcomes: empty.md is a good body of
        // length zero and answers 200, while missing.md must answer 500.
        std::optional<std::string> expected_body;
    };
    // The "absolute climbing out" path begins with the notes folder's own path and then leaves it
    // through "..", so comparing the start of the text would not be enough to refuse it. The
    // database case is a file that does exist, one level above notes.
    Case const cases[] = {
        { "relative under notes", "sub/inner.md", "inner body" },
        { "absolute inside notes", (notes / "sub" / "inner.md").string(), "inner body" },
        { "drive-letter path is relative here", "C:\\visits\\x.md", "windows-looking name" },
        { "empty file", "empty.md", "" },
        { "missing file", "missing.md", std::nullopt },
        { "a folder", "folder.md", std::nullopt },
        { "not UTF-8", "latin1.md", std::nullopt },
        { "climbs out of notes", "../outside.md", std::nullopt },
        { "absolute outside notes", (clinic.data_dir() / "outside.md").string(), std::nullopt },
        { "absolute climbing out", (notes / ".." / "outside.md").string(), std::nullopt },
        { "the database", "../server.db", std::nullopt },
    };
    auto token = clinic.sign_in(doctor);
    for (auto const& c : cases) {
        // No body is given, just the stored path, so the files laid out above decide what the
        // route finds.
        auto id = clinic.add_note({ .notebook_id = notebook, .body = std::nullopt, .body_path = c.body_path });
        auto reply = clinic.get("/api/notes/" + id, token);
        if (!c.expected_body) {
            EXPECT_EQ(reply.status_code(), 500u) << c.name;
            // The code is checked along with the status, because other failures answer 500 too; a
            // wrongly typed column, for one, gives "internal".
            EXPECT_EQ(body_json(reply)["code"], "damaged") << c.name;
            continue;
        }
        ASSERT_EQ(reply.status_code(), 200u) << c.name;
        auto note = body_json(reply);
        EXPECT_EQ(note["body"], *c.expected_body) << c.name;
        EXPECT_EQ(note["body_path"], c.body_path) << c.name; // as stored, never resolved
    }
}

TEST_F(ReadNotesTest, NotebookNotePagesWithTheLimitedFilter)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    // Each note gets its own minute, so newest first is one definite order. The ids are listed in
    // that order in the table below.
    auto master = clinic.add_note({ .notebook_id = notebook, .title = "Summary", .created_by_user_id = doctor.id, .updated_at = at(1) });
    clinic.set_master_note(notebook, master);
    auto by_doctor = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id, .updated_at = at(2) });
    auto by_nurse = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = nurse.id, .updated_at = at(3) });
    auto granted = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id, .updated_at = at(4) });
    auto deleted = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = nurse.id, .is_deleted = true, .updated_at = at(5) });
    // The form has no author and no grant for the nurse, so it appears in the doctor's lists but
    // not in hers.
    auto form = clinic.add_note({ .notebook_id = notebook, .is_template = true, .updated_at = at(6) });
    clinic.grant_note(granted, nurse, "read");

    auto d = "/api/notebooks/" + std::to_string(notebook) + "/notes";
    struct Case {
        AuthUser const* caller;
        std::string query;
        std::vector<std::string> notes;
        // Counts all matching notes before limit and offset are applied, so a page far past the
        // end is empty and still reports 5.
        std::int64_t total;
    };
    // Six notes exist and one is deleted, hence 5 by default and 6 with include_deleted.
    // limit=2&offset=2 skips form and granted and gives the next two. The unknown sort parameter
    // changes nothing. The deleted note is the nurse's own, so asking for deleted notes takes her
    // from 3 to 4.
    Case const cases[] = {
        { &doctor, "", { form, granted, by_nurse, by_doctor, master }, 5 },
        { &doctor, "?limit=2", { form, granted }, 5 },
        { &doctor, "?limit=2&offset=2", { by_nurse, by_doctor }, 5 },
        { &doctor, "?offset=1000000", {}, 5 },
        { &doctor, "?include_deleted=true", { form, deleted, granted, by_nurse, by_doctor, master }, 6 },
        { &doctor, "?include_deleted=false&sort=title", { form, granted, by_nurse, by_doctor, master }, 5 },
        // A limited nurse: own and granted notes and the patient's master note,
        // whoever wrote it; the other notes stay closed.
        { &nurse, "", { granted, by_nurse, master }, 3 },
        { &nurse, "?include_deleted=true", { deleted, granted, by_nurse, master }, 4 },
    };
    for (auto const& c : cases) {
        auto reply = clinic.get(d + c.query, clinic.sign_in(*c.caller));
        ASSERT_EQ(reply.status_code(), 200u) << c.query << ": " << reply.body;
        auto page = body_json(reply);
        EXPECT_EQ(note_ids(page["notes"]), c.notes) << c.caller->display_name << " " << c.query;
        EXPECT_EQ(page["total"], c.total) << c.caller->display_name << " " << c.query;
    }

    // The recent list shows her the same notes.
    auto recent = body_json(clinic.get("/api/notes/recent", clinic.sign_in(nurse)));
    // The nurse has a single docket here, so the recent list must match the first page she was
    // given above, the master note included.
    EXPECT_EQ(note_ids(recent["notes"]), (std::vector<std::string> { granted, by_nurse, master }));
    EXPECT_EQ(recent["total"], 3);
    // And she opens it by id: note_access gives a limited user the master note.
    EXPECT_EQ(clinic.get("/api/notes/" + master, clinic.sign_in(nurse)).status_code(), 200u);
}

TEST_F(ReadNotesTest, NoteListsNarrowedByTag)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto elsewhere = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto by_nurse = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = nurse.id, .updated_at = at(1), .tags = { "knee" } });
    auto by_doctor = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id, .updated_at = at(2), .tags = { "knee", "follow-up" } });
    auto granted = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id, .updated_at = at(3), .tags = { "knee" } });
    auto deleted = clinic.add_note(
        { .notebook_id = notebook, .created_by_user_id = nurse.id, .is_deleted = true, .updated_at = at(4), .tags = { "knee" } });
    // These two notes, one with another tag and one with none, are newer than the tagged notes in
    // the same docket, so a filter that did nothing would put them at the top.
    clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id, .updated_at = at(5), .tags = { "shoulder" } });
    clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id, .updated_at = at(6) });
    // Same tag in a second docket: the docket's own list must leave it out, while the doctor's
    // recent list must put it first as the newest.
    auto other_notebook = clinic.add_note({ .notebook_id = elsewhere, .created_by_user_id = doctor.id, .updated_at = at(7), .tags = { "knee" } });
    clinic.grant_note(granted, nurse, "read");
    // The filter takes a tag's id, not its name.
    auto knee = std::to_string(clinic.tag_id("knee"));
    auto follow_up = std::to_string(clinic.tag_id("follow-up"));

    auto d = "/api/notebooks/" + std::to_string(notebook) + "/notes";
    struct Case {
        AuthUser const* caller;
        std::string target;
        std::vector<std::string> notes;
        std::int64_t total;
    };
    // The tag narrows the total as well as the page: limit=1&offset=1 over granted, by_doctor,
    // by_nurse gives by_doctor with a total of 3. For the nurse the tag and her limited access
    // apply together, which leaves two; her own deleted note stays out because these queries do
    // not ask for deleted ones.
    Case const cases[] = {
        { &doctor, d + "?tag=" + knee, { granted, by_doctor, by_nurse }, 3 },
        { &doctor, d + "?tag=" + knee + "&limit=1&offset=1", { by_doctor }, 3 },
        { &doctor, d + "?tag=" + follow_up, { by_doctor }, 1 },
        { &doctor, d + "?include_deleted=true&tag=" + knee, { deleted, granted, by_doctor, by_nurse }, 4 },
        // A limited caller: of the tagged notes, only those she wrote or holds a grant on.
        { &nurse, d + "?tag=" + knee, { granted, by_nurse }, 2 },
        { &doctor, "/api/notes/recent?tag=" + knee, { other_notebook, granted, by_doctor, by_nurse }, 4 },
        { &doctor, "/api/notes/recent?limit=2&tag=" + knee, { other_notebook, granted }, 4 },
        { &nurse, "/api/notes/recent?tag=" + knee, { granted, by_nurse }, 2 },
        // An id that names no tag narrows to nothing, never a 404.
        { &doctor, d + "?tag=987654", {}, 0 },
        { &doctor, "/api/notes/recent?tag=-1", {}, 0 },
    };
    for (auto const& c : cases) {
        auto reply = clinic.get(c.target, clinic.sign_in(*c.caller));
        ASSERT_EQ(reply.status_code(), 200u) << c.target << ": " << reply.body;
        auto page = body_json(reply);
        EXPECT_EQ(note_ids(page["notes"]), c.notes) << c.caller->display_name << " " << c.target;
        EXPECT_EQ(page["total"], c.total) << c.caller->display_name << " " << c.target;
    }
}

TEST_F(ReadNotesTest, RecentNotesAndTemplates)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto older = clinic.add_note({ .notebook_id = notebook, .updated_at = at(1) });
    auto newer = clinic.add_note({ .notebook_id = notebook, .updated_at = at(2) });
    auto b_form = clinic.add_note({ .notebook_id = notebook, .title = "b form", .is_template = true, .updated_at = at(3) });
    auto a_form = clinic.add_note({ .notebook_id = notebook, .title = "A form", .is_template = true, .updated_at = at(4) });
    // The deleted note has the latest time of all, so if it slipped into the recent list it would
    // come first.
    clinic.add_note({ .notebook_id = notebook, .is_deleted = true, .updated_at = at(9) });
    auto token = clinic.sign_in(doctor);

    // The literal route wins over /notes/:id.
    auto recent = clinic.get("/api/notes/recent", token);
    ASSERT_EQ(recent.status_code(), 200u);
    EXPECT_EQ(note_ids(body_json(recent)["notes"]), (std::vector<std::string> { a_form, b_form, newer, older }));
    EXPECT_EQ(body_json(recent)["total"], 4);
    // The recent list accepts include_deleted=true but does not act on it: the reply is the same
    // text, without the deleted note.
    EXPECT_EQ(clinic.get("/api/notes/recent?include_deleted=true", token).body, recent.body);
    // The flag must be spelled as a word; 1 is refused with a 400 and not read as true.
    EXPECT_EQ(clinic.get("/api/notes/recent?include_deleted=1", token).status_code(), 400u);
    // Offset 3 of four notes leaves the last one, the oldest, and the total stays 4.
    auto paged = body_json(clinic.get("/api/notes/recent?limit=1&offset=3", token));
    EXPECT_EQ(note_ids(paged["notes"]), (std::vector<std::string> { older }));
    EXPECT_EQ(paged["total"], 4);

    EXPECT_EQ(note_ids(body_json(clinic.get("/api/templates", token))), (std::vector<std::string> { a_form, b_form }));

    auto intake = clinic.add_user({ .role = Role::Intake });
    // The docket is not shared and the intake station has no grant on it, so both lists come back
    // empty instead of being refused.
    EXPECT_EQ(clinic.get("/api/notes/recent", clinic.sign_in(intake)).body, R"({"notes":[],"total":0})");
    EXPECT_EQ(clinic.get("/api/templates", clinic.sign_in(intake)).body, "[]");
}

// Every list of notes carries the start of each body for its cards: the
// body as stored, at most 300 characters, never a character cut in two.
TEST_F(ReadNotesTest, NoteListsCarryTheStartOfEachBody)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    // The letter é takes two bytes in UTF-8, so 400 of them make 800 bytes. The limit of 300
    // characters then falls at byte 600, which is why the expected preview is substr(0, 600). A
    // limit counted in bytes would stop after 150 letters.
    std::string long_body;
    for (int index = 0; index < 400; ++index)
        long_body += "é";
    struct Case {
        std::string name;
        std::string body;
        std::string preview;
    };
    std::vector<Case> const cases {
        { "short", "- [x] Bloods\n- [ ] ECG", "- [x] Bloods\n- [ ] ECG" },
        { "empty", "", "" },
        { "long, two bytes a character", long_body, long_body.substr(0, 600) },
    };
    // Keyed by id, because these notes are given no times of their own and their order in the
    // lists is not what is tested.
    std::map<std::string, std::string> expected;
    for (auto const& c : cases)
        expected[clinic.add_note({ .notebook_id = notebook, .title = c.name, .body = c.body })] = c.preview;
    auto token = clinic.sign_in(doctor);
    auto template_id = clinic.add_note({ .notebook_id = notebook, .title = "form", .body = "Template text", .is_template = true });
    // The template is expected in the recent and docket lists as well, so it joins the same map
    // before the loop.
    expected[template_id] = "Template text";

    for (auto const* route : { "/api/notes/recent", "/api/notebooks/{}/notes" }) {
        // The route is chosen at run time, so fmt::runtime is needed to use it as a format string.
        // The recent route has no placeholder, and fmt ignores the unused docket id.
        auto list = body_json(clinic.get(fmt::format(fmt::runtime(route), notebook), token))["notes"];
        // Without the size check an empty list would pass, as the loop below would have nothing to
        // compare.
        ASSERT_EQ(list.size(), expected.size()) << route;
        for (auto const& item : list)
            EXPECT_EQ(item["preview"], expected.at(item["id"].get<std::string>())) << route << " " << item["title"];
    }
    auto templates = body_json(clinic.get("/api/templates", token));
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0]["preview"], "Template text");
}

TEST_F(ReadNotesTest, AttachmentListRecords)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto id = clinic.add_note({ .notebook_id = notebook });
    auto first = clinic.add_attachment({ .note_id = id, .bytes = "abc", .filename = std::nullopt, .mime_type = "text/plain" });
    auto second = clinic.add_attachment({ .note_id = id, .bytes = "defg", .filename = "b.pdf", .mime_type = "application/pdf" });
    auto reply = clinic.get("/api/notes/" + id + "/attachments", clinic.sign_in(doctor));
    ASSERT_EQ(reply.status_code(), 200u);
    // {2} is the note's id, shared by both records; the other numbers pair each attachment's id
    // and hash. The sizes 3 and 4 are the lengths of "abc" and "defg", a missing filename is
    // written as null, and each url ends in the attachment's own id.
    EXPECT_EQ(reply.body,
        fmt::format(R"([{{"id":{0},"note_id":"{2}","filename":null,"mime_type":"text/plain","size_bytes":3,"hash":"{3}","url":"/api/attachments/{0}"}},)"
                    R"({{"id":{1},"note_id":"{2}","filename":"b.pdf","mime_type":"application/pdf","size_bytes":4,"hash":"{4}","url":"/api/attachments/{1}"}}])",
            first.id, second.id, id, first.hash, second.hash));
    // A note without attachments answers with an empty array.
    auto bare = clinic.add_note({ .notebook_id = notebook });
    EXPECT_EQ(clinic.get("/api/notes/" + bare + "/attachments", clinic.sign_in(doctor)).body, "[]");
}

TEST_F(ReadNotesTest, AWronglyTypedColumnFailsTheWholeRequest)
{
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto id = clinic.add_note({ .notebook_id = notebook });
    clinic.add_note({ .notebook_id = notebook });
    // x'00' is a blob, and SQLite stores it as one even in a text column, so reading the title as
    // text meets the wrong type. The second note stays sound, which shows that one bad row fails
    // the whole reply and is not skipped.
    clinic.exec("UPDATE notes SET title = x'00' WHERE id = '" + id + "'");
    auto token = clinic.sign_in(doctor);
    for (auto const* target : { "/api/notes/recent", "/api/templates" }) {
        // Makes both notes templates, so that the templates route reads the damaged row too.
        clinic.exec("UPDATE notes SET is_template = 1");
        auto reply = clinic.get(target, token);
        EXPECT_EQ(reply.status_code(), 500u) << target;
        EXPECT_EQ(body_json(reply)["code"], "internal") << target;
        // Just the start of the message is compared, which leaves the wording of the detail after
        // it free to change.
        EXPECT_TRUE(body_json(reply)["error"].get<std::string>().starts_with("database error: ")) << reply.body;
    }
}

} // namespace
} // namespace velmora
