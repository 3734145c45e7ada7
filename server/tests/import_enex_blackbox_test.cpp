// ENEX upload and job status against the real server: the job moves through
// its phases while the file arrives and is imported, and ends complete with
// its summary; refusals and failures answer their exact bodies and end the
// job; the spooled file is gone afterwards; no title reaches the log.

#include "test_support/enex_fixture.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <thread>

namespace velmora {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The same text goes into the delimiters that form() writes and into the content-type headers of
// upload() and of the hand-written request. Those must agree, or the server cannot split the body
// into parts. In the body each delimiter carries two more dashes in front.
std::string const boundary = "----velmora-enex";
// Used both to bootstrap the administrator and to sign in as him, so the two cannot drift apart.
std::string const admin_email = "admin@clinic.test";

// One part of a multipart form. Without file_name the part is written with no filename attribute,
// which the tests use for plain fields and for a "file" part that must still count as a file.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::string content;
};

// Builds a multipart/form-data body by plain concatenation. Names and contents go in unescaped, so
// a content must not hold the boundary, and an empty list yields just the closing delimiter.
std::string form(std::vector<FormPart> const& parts)
{
    std::string body;
    for (auto const& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.file_name)
            body += "; filename=\"" + *part.file_name + "\"";
        // The blank line ends the part's headers. The line break after the content belongs to the
        // next delimiter, so an empty content arrives as zero bytes, which the "empty file" case
        // relies on.
        body += "\r\n\r\n" + part.content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// Throws on a refusal instead of using an ASSERT macro, because it returns a value and runs in the
// fixture's constructor, where ASSERT cannot return.
std::string sign_in(unsigned short port, std::string const& email, std::string const& password)
{
    auto reply = http_post_json(port, "/api/auth/login", nlohmann::json { { "email", email }, { "password", password } }.dump());
    if (reply.status != 200)
        throw std::runtime_error("sign-in failed: " + reply.body);
    return nlohmann::json::parse(reply.body)["token"].get<std::string>();
}

// GoogleTest constructs the fixture anew for each test, so every test starts its own server
// process and signs in again. Jobs of one test are therefore not seen by another.
class ImportEnexBlackBox : public ::testing::Test {
protected:
    ImportEnexBlackBox()
        : server(ServerProcess::start({ .extra_args = { "--bootstrap-admin-email", admin_email, "--bootstrap-admin-password", "admin password" } }))
        , token(sign_in(server->port(), admin_email, "admin password"))
    {
    }

    // The query is appended to the path as it stands, so it is either empty or begins with "?".
    // The bearer is a parameter because the doctor's refusal has to be sent with a token other
    // than the fixture's.
    HttpResponse upload(std::string const& query, std::string body, std::string const& bearer)
    {
        return http_request(server->port(), { "POST", "/api/admin/import-enex" + query, std::move(body),
                                                { { "authorization", "Bearer " + bearer }, { "content-type", "multipart/form-data; boundary=" + boundary } },
                                                60s });
    }
    // Asks with the administrator's token, whoever sent the upload.
    HttpResponse status(std::string const& job_id)
    {
        return http_get(server->port(), "/api/admin/import-enex/jobs/" + job_id, { { "authorization", "Bearer " + token } });
    }
    // Counts the entries of the spool folder; the empty braces are the end iterator. The iterator
    // throws if the folder is missing, so a result of 0 also means that the folder exists.
    std::size_t spooled_files() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(server->data_dir() / ".imports"), {})); }

    // Declared before token: members are initialised in this order, and signing in needs the
    // running server's port.
    std::unique_ptr<ServerProcess> server;
    std::string token;
};

// Gives a phase its place in the expected order, so progress can be compared as a number: "pass1"
// is 1, "complete" is 3. A kind outside the list, "failed" among them, gets 4 and so ranks after
// all the others.
int phase_rank(std::string const& kind)
{
    static std::vector<std::string> const order = { "uploading", "pass1", "pass2", "complete" };
    return static_cast<int>(std::find(order.begin(), order.end(), kind) - order.begin());
}

// One thread sends the upload slowly while the test's own thread polls the job and keeps every
// change it sees. The checks run afterwards on that recorded history, because the phases pass too
// quickly to be asserted one by one as they happen.
TEST_F(ImportEnexBlackBox, TheJobMovesThroughItsPhasesAndEndsComplete)
{
    // About 10 MiB in 1200 notes, ending in a break in the XML that both passes meet.
    constexpr std::uint64_t notes = 1200;
    // 1200 notes over 40 names give 30 notes for each patient. Each body is 8000 copies of one
    // letter, which makes the bulk of the file: 1200 times 8000 is 9,600,000 bytes before any
    // markup.
    std::vector<EnexNoteSpec> specs;
    for (std::uint64_t i = 0; i < notes; ++i)
        specs.push_back({ .title = fmt::format("Regular Patient: Pat Number{}", i % 40), .body = "<p>" + std::string(8000, 'a' + i % 26) + "</p>" });
    // The title opened here is closed by another tag, so the parser fails inside the title, after
    // the 1200 good notes.
    auto file = enex_document(specs, "<note><title>x</wrong>");
    auto body = form({ { "file", "clinic.enex", file } });
    // Written by hand because the body has to leave in pieces, which upload() cannot do. The
    // content-length must be the size of the whole multipart body, not of the file in it, since it
    // tells the server where the request ends.
    auto head = fmt::format("POST /api/admin/import-enex?job_id=bulk-1 HTTP/1.1\r\nhost: x\r\nauthorization: Bearer {}\r\n"
                            "content-type: multipart/form-data; boundary={}\r\ncontent-length: {}\r\n\r\n",
        token, boundary, body.size());

    // The body goes out in chunks with pauses, so the upload phase can be seen.
    auto sending = std::async(std::launch::async, [&] {
        // This runs on its own thread and reads head and body by reference. A future from
        // std::async waits for its thread when destroyed, and it is declared after both strings,
        // so they outlive the thread even if the test leaves early.
        RawClient client(server->port());
        client.send(head);
        // The body is more than 9 MiB, so it takes at least ten chunks of 1 MiB. With 40 ms after
        // each, the upload lasts at least 400 ms, time enough for many polls 5 ms apart.
        for (std::size_t at = 0; at < body.size(); at += 1024 * 1024) {
            // substr cuts the last piece to what is left, so the final chunk may be shorter.
            client.send(std::string_view(body).substr(at, 1024 * 1024));
            std::this_thread::sleep_for(40ms);
        }
        // The reply counts as read once its headers have ended, a closing brace follows them and
        // the last byte is one. The order matters: back() is reached only after a find has
        // succeeded, so never on an empty string.
        client.read_until([](std::string const& bytes) {
            auto end = bytes.find("\r\n\r\n");
            return end != std::string::npos && bytes.find("}", end) != std::string::npos && bytes.back() == '}';
        }, 60s);
        return client.take();
    });

    // Holds one snapshot for each change of the whole phase object, counts included, not one for
    // each kind of phase. "pass1" with 100 titles and "pass1" with 200 are two entries.
    std::vector<nlohmann::json> seen;
    // When each phase was first seen: a count off its step is a report the
    // server owed after a quiet spell, never one note's.
    std::vector<std::chrono::steady_clock::time_point> seen_at;
    // Bounds the polling. If the job does not end in time the loop stops, and the check of the
    // last phase fails instead of the test hanging.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto reply = status("bulk-1");
        // Early polls can come before the upload request has made its job. Such answers are passed
        // over, not counted as failures.
        if (reply.status == 200) {
            auto job = nlohmann::json::parse(reply.body);
            // The empty test comes first because back() on an empty vector is undefined.
            if (seen.empty() || seen.back()["phase"] != job["phase"]) {
                seen.push_back(job);
                seen_at.push_back(std::chrono::steady_clock::now());
            }
            // The final phase has already been pushed when the loop ends here, so seen.back() is
            // the finished job.
            if (job["phase"]["kind"] == "complete" || job["phase"]["kind"] == "failed")
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Waits for the sender and rethrows anything it threw, so a broken connection shows up as a
    // failure of the test.
    auto answer = sending.get();
    ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
    // The 4 skips the blank line that separates the headers from the body.
    auto reply_body = answer.substr(answer.find("\r\n\r\n") + 4);

    // Must stop the test when it fails, since back() on the next line needs an element.
    ASSERT_FALSE(seen.empty());
    auto const& last = seen.back();
    ASSERT_EQ(last["phase"], nlohmann::json({ { "kind", "complete" } })) << last.dump();
    // One break, met by both passes, is one error.
    EXPECT_EQ(last["error_count"], 1);
    // Both sides are parsed and dumped again, so the comparison is of content: spacing and key
    // order in the two replies do not matter.
    EXPECT_EQ(last["summary"].dump(), nlohmann::json::parse(reply_body).dump());
    EXPECT_EQ(last["summary"]["notes_imported"], notes);
    ASSERT_EQ(last["recent_errors"].size(), 1u);
    // The broken note is named by its place: its title was never read whole.
    EXPECT_TRUE(last["recent_errors"][0].get<std::string>().starts_with(fmt::format("note {0} of {0}: xml parse: ", notes + 1)))
        << last["recent_errors"].dump();
    EXPECT_EQ(last["summary"]["error_details"].size(), 1u);
    EXPECT_FALSE(last["completed_at"].is_null());

    // Phases only move forward; counts are reported in steps, never per note.
    int rank = 0;
    std::uint64_t bytes = 0;
    bool saw_pass2 = false, saw_bytes = false;
    // The server reports after at most 750 ms of quiet; seen through 5 ms
    // polls, such a report comes well over half a second after the one before.
    auto const after_quiet_spell = [&](std::size_t at) { return at > 0 && seen_at[at] - seen_at[at - 1] >= 500ms; };
    for (std::size_t at = 0; at < seen.size(); ++at) {
        auto const& job = seen[at];
        auto const& phase = job["phase"];
        auto kind = phase["kind"].get<std::string>();
        // Equal ranks are allowed, since one phase appears several times with rising counts.
        EXPECT_GE(phase_rank(kind), rank) << phase.dump();
        rank = phase_rank(kind);
        if (kind == "uploading") {
            auto received = phase["bytes_received"].get<std::uint64_t>();
            // A count may repeat the last one, grow by at least 4 MiB (4,194,304 bytes) or be the
            // final size. The final size is that of the file, not of the form around it, so the
            // count leaves out the multipart framing.
            EXPECT_TRUE(received == bytes || received >= bytes + 4 * 1024 * 1024 || received == file.size()) << received;
            // Needs a count strictly between nothing and the whole file, which proves that
            // progress was visible during the upload.
            saw_bytes = saw_bytes || (received > 0 && received < file.size());
            bytes = received;
        } else if (kind == "pass1") {
            auto titles = phase["titles_seen"].get<std::uint64_t>();
            EXPECT_TRUE(titles % 100 == 0 || titles == notes || after_quiet_spell(at)) << titles;
        } else if (kind == "pass2") {
            saw_pass2 = true;
            EXPECT_EQ(phase["total"], notes);
            auto processed = phase["notes_processed"].get<std::uint64_t>();
            EXPECT_TRUE(processed % 50 == 0 || processed == notes || after_quiet_spell(at)) << processed;
        }
        EXPECT_TRUE(job["started_at"].get<std::string>().ends_with("Z"));
    }
    // Without these two flags the loop above would also pass on a history in which the upload or
    // the second pass was never caught. The first pass has no such flag.
    EXPECT_TRUE(saw_bytes);
    EXPECT_TRUE(saw_pass2);
    EXPECT_EQ(spooled_files(), 0u);
}

// Runs each refusal under a job id of its own, then compares the reply to the byte and the job's
// final phase with it.
TEST_F(ImportEnexBlackBox, RefusalsAndFailuresAnswerTheirBodiesAndEndTheJob)
{
    auto created = http_post_json(server->port(), "/api/admin/users",
        R"({"email":"doc@clinic.test","display_name":"Doc","role":"doctor","password":"doctor password"})", { { "authorization", "Bearer " + token } });
    ASSERT_EQ(created.status, 200u) << created.body;
    auto doctor = sign_in(server->port(), "doc@clinic.test", "doctor password");
    // A valid export, so the refusals that use it come from the role or the form and not from the
    // file's content.
    auto const good = enex_document({ { .title = "Follow up: clinic" } });

    struct Case {
        std::string name;
        std::string bearer;
        std::string body;
        unsigned status;
        // The reply's text and the job's error are kept apart because they differ: the missing and
        // the empty file lack the "bad request: " prefix in the job, while the other two failures
        // keep it.
        std::string reply;
        std::optional<std::string> job_error; // nothing: no job at all
    };
    // The "no file" case names its part "File", which shows that the field name is matched by
    // case. The "empty file" reply needs the raw string delimiter j, because its text holds a
    // parenthesis followed by a quote, which would end a plain raw string. The "cut form" body has
    // no closing delimiter.
    std::vector<Case> const cases = {
        { "doctor", doctor, form({ { "file", "a.enex", good } }), 403,
            R"({"error":"forbidden: admin role required for backup operations","code":"forbidden"})", std::nullopt },
        { "no file", token, form({ { "notebook_name", std::nullopt, "X" }, { "File", "a.enex", good } }), 400,
            R"({"error":"bad request: missing 'file' multipart field","code":"bad_request"})", "missing 'file' multipart field" },
        { "empty file", token, form({ { "file", "a.enex", "" } }), 400,
            R"j({"error":"bad request: uploaded ENEX is empty (0 bytes)","code":"bad_request"})j", "uploaded ENEX is empty (0 bytes)" },
        { "no notes", token, form({ { "file", "a.enex", enex_document({}) } }), 400,
            R"({"error":"bad request: ENEX contained zero parseable notes","code":"bad_request"})", "bad request: ENEX contained zero parseable notes" },
        { "cut form", token, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc", 400,
            R"({"error":"bad request: read chunk: unexpected end of form in a part","code":"bad_request"})", "bad request: read chunk: unexpected end of form in a part" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        auto job_id = fmt::format("case-{}", i);
        auto reply = upload("?job_id=" + job_id, c.body, c.bearer);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.reply) << c.name;
        auto job = status(job_id);
        // The doctor is turned away before a job is made, so his id must answer 404 and there is
        // no phase to check.
        if (!c.job_error) {
            EXPECT_EQ(job.status, 404u) << c.name;
            EXPECT_EQ(job.body, R"({"error":"not found: no import job with id )" + job_id + R"(","code":"not_found"})");
            continue;
        }
        ASSERT_EQ(job.status, 200u) << c.name;
        auto phase = nlohmann::json::parse(job.body)["phase"];
        // Compares the whole phase object, so a surplus member would fail too.
        EXPECT_EQ(phase, nlohmann::json({ { "kind", "failed" }, { "error", *c.job_error } })) << c.name << " " << job.body;
    }
    EXPECT_EQ(spooled_files(), 0u);

    // Two file parts: refused whole, nothing imported and nothing spooled;
    // a patient's title never reaches the log.
    auto patient = enex_document({ { .title = "New Patient: Zelda Quill", .resources = { { .data = "QR==" } } } });
    // The first file is no export at all, yet the answer is about the number of files, so the form
    // is judged before its content is parsed. The second file part has no filename and still
    // counts.
    auto reply = upload("", form({ { "file", "first.enex", "not an export" }, { "file", std::nullopt, patient }, { "notebook", std::nullopt, "ignored" } }), token);
    EXPECT_EQ(reply.status, 400u) << reply.body;
    EXPECT_EQ(reply.body, R"({"error":"bad request: the form has more than one 'file' part; send one file per upload","code":"bad_request"})");
    EXPECT_EQ(server->stdout_text().find("Zelda"), std::string::npos);
    EXPECT_EQ(spooled_files(), 0u);
}

// Through the upload route: a malformed note is one error entry and the
// notes after it are imported, also when it is the file's first note.
TEST_F(ImportEnexBlackBox, AMalformedNoteIsLostAloneThroughTheUploadRoute)
{
    // The title is well formed and the break sits in the body, so the error can carry the title.
    // Compare the bulk upload, where the title itself is broken and the entry names a position.
    std::string const malformed = "<note><title>Regular Patient: Ann Bell</title><content><en-note><p>BP 120/80</q></en-note></content></note>\n";
    auto const three = enex_document({ { .title = "New Patient: Carl Dunn" }, { .title = "Pap Smear: Dora Ek" } });
    // The offsets of the two good notes. Splicing the malformed note in at the start of either
    // leaves both good notes whole, in the orders Carl, malformed, Dora and malformed, Carl, Dora.
    auto const notes_at = three.find("<note>");
    auto const second_at = three.find("<note>", notes_at + 1);
    struct Case {
        std::string name;
        std::string xml;
    };
    for (auto const& c : { Case { "middle", three.substr(0, second_at) + malformed + three.substr(second_at) },
             Case { "first", three.substr(0, notes_at) + malformed + three.substr(notes_at) } }) {
        SCOPED_TRACE(c.name);
        auto reply = upload("", form({ { "file", c.name + ".enex", c.xml } }), token);
        ASSERT_EQ(reply.status, 200u) << reply.body;
        auto const body = nlohmann::json::parse(reply.body);
        EXPECT_EQ(body["notes_imported"], 2);
        ASSERT_EQ(body["error_details"].size(), 1u) << reply.body;
        EXPECT_EQ(body["error_details"][0]["title"], "Regular Patient: Ann Bell");
        EXPECT_EQ(body["error_details"][0]["phase"], "pass2");
        // The reported offset is counted from the start of the uploaded file, not of the note, and
        // points at the first character of the wrong end tag, which occurs once in the file.
        EXPECT_EQ(body["errors"][0], "note 'Regular Patient: Ann Bell': xml parse: mismatched end tag: expected </p>, found </q> at byte "
                + std::to_string(c.xml.find("</q>")));
    }
    EXPECT_EQ(spooled_files(), 0u);
}

// Puts the text in as it stands, so a note can hold markup that a proper XML writer would refuse
// to make.
std::string raw_note(std::string const& inner)
{
    return "<note>" + inner + "</note>\n";
}

// The CDATA section makes the inner document plain text to the outer XML. Its tags are then parsed
// separately as the note's body.
std::string enml(std::string const& body)
{
    return "<content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-note>" + body + "</en-note>]]></content>";
}

// Text an export holds outside well-formed XML, and a note's tasks, reach
// the stored notes through the upload route; a broken first note is one
// error entry.
TEST_F(ImportEnexBlackBox, TasksAndSloppyTextAreKeptThroughTheUploadRoute)
{
    // The length 8 covers the PNG signature. What follows is not image data, yet the attachment is
    // expected to be imported.
    std::string const png = base64_of(std::string("\x89PNG\r\n\x1a\n", 8) + "scan");
    // The exporter's placeholder for a task group, as Evernote writes it.
    std::string const placeholder = "<div style=\"--en-task-group:true; --en-id:6a1f-g1;\"><div style=\"font-weight:600\">"
                                    "Content not supported</div><div>This block is a placeholder for Tasks, which has been "
                                    "officially released on the newest version of Evernote.</div></div>";
    // Five notes, of which the first is lost to its misspelt end tag. The others hold bare
    // ampersands, an entity that XML does not predefine, a CDATA title and a misspelt attributes
    // tag. The first task carries the group id of the placeholder, and the second has none.
    std::string const notes = raw_note("<title>Regular Patient: Ann Bell</tittle>")
        + raw_note("<title>Regular Patient: Mary & John Jones</title>"
            + enml("<div>BP 150/95</div><h2>Follow-up</h2>" + placeholder + "<h1>Resources</h1><div>leaflet</div>")
            // Due on the evening of 16 July in Bogota: 17 July in UTC.
            + "<task><title>Call pharmacy about lisinopril dose</title><taskStatus>open</taskStatus>"
              "<taskGroupNoteLevelID>6a1f-g1</taskGroupNoteLevelID><dueDate>20230717T013000Z</dueDate>"
              "<timeZone>America/Bogota</timeZone></task>"
              "<task><title>Book ECG</title><taskStatus>completed</taskStatus></task>")
        + raw_note("<title>Smith & Jones</title><note-attributes><author>Dr K</author></note-attributesv>"
            + enml("<ul><li><b><en-todo checked=\"true\"/>Chest X-ray</b> today</li><li><en-todo/>Bloods</li></ul>")
            + "<tag>R&D</tag><resource><data>" + png + "</data><mime>image/png</mime>"
            + "<resource-attributes><file-name>x-ray L&R.png</file-name></resource-attributes></resource>")
        + raw_note("<title>Lab&nbsp;results</title>" + enml("<div>x</div>"))
        + raw_note("<title><![CDATA[Lab & imaging]]></title>" + enml("<div>y</div>"));
    std::string const xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>\n" + notes + "</en-export>\n";
    auto reply = upload("?job_id=sloppy-1", form({ { "file", "clinic.enex", xml } }), token);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    auto const result = nlohmann::json::parse(reply.body);
    EXPECT_EQ(result["notes_imported"], 4);
    EXPECT_EQ(result["attachments_imported"], 1);
    ASSERT_EQ(result["error_details"].size(), 1u) << reply.body;
    // The title was broken, so the entry falls back on the note's place among all five.
    EXPECT_EQ(result["error_details"][0]["title"], "note 1 of 5");
    EXPECT_EQ(result["errors"].size(), 1u);
    auto const job = nlohmann::json::parse(status("sloppy-1").body);
    EXPECT_EQ(job["error_count"], 1) << job.dump();

    // Every stored note, by title, from the dockets the import made.
    std::map<std::string, nlohmann::json> stored;
    // Both maps are keyed by title, which works because the four surviving titles differ.
    std::map<std::string, std::string> docket_of;
    auto const bearer = std::vector<std::pair<std::string, std::string>> { { "authorization", "Bearer " + token } };
    for (auto const& notebook : result["notebooks"]) {
        auto const id = std::to_string(notebook["notebook_id"].get<std::int64_t>());
        auto list = http_get(server->port(), "/api/notebooks/" + id + "/notes", bearer);
        ASSERT_EQ(list.status, 200u) << list.body;
        auto const listed = nlohmann::json::parse(list.body);
        // Accepts the notes either as a bare array or under a "notes" member.
        for (auto const& item : listed.is_array() ? listed : listed["notes"]) {
            auto note = http_get(server->port(), "/api/notes/" + item["id"].get<std::string>(), bearer);
            ASSERT_EQ(note.status, 200u) << note.body;
            auto const title = item["title"].get<std::string>();
            stored[title] = nlohmann::json::parse(note.body);
            docket_of[title] = notebook["notebook_name"].get<std::string>();
        }
    }

    struct Expected {
        std::string title;
        std::string docket;
        std::string body;
    };
    // The grouped task takes the placeholder's place in the body, while the ungrouped one goes
    // under a "Tasks" heading at the end. The due time 01:30 UTC on 17 July is 20:30 on 16 July in
    // Bogota, five hours behind, hence 2023-07-16. Titles without a patient go to "clinic", which
    // is also the uploaded file's name without its extension.
    std::vector<Expected> const expected = {
        { "Regular Patient: Mary & John Jones", "Mary Jones",
            "BP 150/95\n\n## Follow-up\n\n- [ ] Call pharmacy about lisinopril dose (due 2023-07-16)\n\n# Resources\n\nleaflet"
            "\n\n# Tasks\n\n- [x] Book ECG" },
        // Its misspelt end tag of the attributes costs it nothing.
        { "Smith & Jones", "clinic", "- [x] **Chest X-ray** today\n- [ ] Bloods" },
        { "Lab\u00A0results", "clinic", "x" },
        { "Lab & imaging", "clinic", "y" },
    };
    for (auto const& want : expected) {
        SCOPED_TRACE(want.title);
        // Stops here for a missing title, because operator[] below would quietly insert an empty
        // entry. The message prints the titles that were stored, with their dockets.
        ASSERT_TRUE(stored.contains(want.title)) << nlohmann::json(docket_of).dump();
        EXPECT_EQ(docket_of[want.title], want.docket);
        EXPECT_EQ(stored[want.title]["body"], want.body);
    }
    EXPECT_EQ(stored["Smith & Jones"]["tags"], nlohmann::json::array({ "R&D" }));
    auto attachments = http_get(server->port(), "/api/notes/" + stored["Smith & Jones"]["id"].get<std::string>() + "/attachments", bearer);
    ASSERT_EQ(attachments.status, 200u) << attachments.body;
    auto const listed = nlohmann::json::parse(attachments.body);
    auto const& first = listed.is_array() ? listed[0] : listed["attachments"][0];
    EXPECT_EQ(first["filename"], "x-ray L&R.png") << attachments.body;
}

} // namespace
} // namespace velmora
