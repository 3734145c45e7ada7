// The named bounds on what users name things, at each route that stores a
// name (at the bound, one over, multibyte at the edge: nothing stored past
// one), bidirectional controls out of attachment names, and the template
// flag kept inside the docket's grants.

#include "core/text_bounds.hpp"
#include "test_support/content_fixture.hpp"
#include "test_support/write_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// ---- the bounds themselves ----

TEST(TextBounds, CheckAndCutCountCharactersOrBytesOnCharacterBoundaries)
{
    // `cut_bytes` is in bytes even where the bound counts characters. A title of 1001 four-byte
    // letters is cut to 1000 letters, which is 4000 bytes; a file name is bounded in bytes, so 128
    // two-byte letters (256 bytes) go down to 127 letters, 254 bytes.
    struct Case {
        char const* name;
        TextBound bound;
        std::string text;
        bool fits;
        std::size_t cut_bytes; // what cut_to_bound keeps
    };
    std::vector<Case> const cases {
        { "title at the bound", TextBound::NoteTitle, repeated("a", 1000), true, 1000 },
        { "title one over", TextBound::NoteTitle, repeated("a", 1001), false, 1000 },
        { "title of 1000 two-byte letters", TextBound::NoteTitle, repeated("\u00e9", 1000), true, 2000 },
        { "title of 1001 four-byte letters", TextBound::NoteTitle, repeated("\U0001F600", 1001), false, 4000 },
        { "docket name at the bound", TextBound::NotebookName, repeated("n", 200), true, 200 },
        { "docket name one over", TextBound::NotebookName, repeated("n", 201), false, 200 },
        { "tag one over in CJK", TextBound::TagName, repeated("\u6f22", 201), false, 600 },
        { "display name at the bound", TextBound::DisplayName, repeated("\u00fc", 200), true, 400 },
        { "file name of 255 bytes", TextBound::AttachmentFileName, repeated("f", 255), true, 255 },
        { "file name of 256 bytes", TextBound::AttachmentFileName, repeated("f", 256), false, 255 },
        // 127 two-byte letters and one more: the cut never splits the last one.
        { "file name over in two-byte letters", TextBound::AttachmentFileName, repeated("\u00e9", 128), false, 254 },
    };
    // The check and the cut run on the same text so that they can't drift apart: what check_bound
    // accepts must come back from cut_to_bound at its full size, and what it refuses must come
    // back shorter.
    for (auto const& c : cases) {
        EXPECT_EQ(check_bound(c.bound, c.text).has_value(), c.fits) << c.name;
        EXPECT_EQ(cut_to_bound(c.bound, c.text).size(), c.cut_bytes) << c.name;
    }
    // The third argument holds back characters for something to be appended later: the docket name
    // bound of 200 less 4 leaves 196, and " (2)" is four characters long.
    EXPECT_EQ(cut_to_bound(TextBound::NotebookName, repeated("n", 300), 4).size(), 196u) << "room for a \" (2)\" suffix";
}

TEST(TextBounds, BidirectionalControlsAreRemovedAndNothingElse)
{
    struct Case {
        char const* name;
        std::string in;
        std::string out;
    };
    // The ill-formed literals are split in two because a \x escape swallows every hex digit after
    // it, and b is one; written together, the escape would no longer stand for the single byte
    // 0xff.
    std::vector<Case> const cases {
        { "right-to-left override", "x\u202Egpj.exe", "xgpj.exe" },
        { "every embedding, override and isolate", "\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069a", "a" },
        { "marks", "\u200Ea\u200Fb\u061C", "ab" },
        { "Hebrew and Arabic letters stay", "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627.pdf", "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627.pdf" },
        { "zero-width joiner stays", "a\u200Db", "a\u200Db" },
        { "ill-formed bytes stay as they are", "a\xff" "b", "a\xff" "b" },
    };
    // The whole output is compared, so a row fails both when a control is left in and when a
    // neighbouring character is lost with it.
    for (auto const& c : cases)
        EXPECT_EQ(without_bidi_controls(c.in), c.out) << c.name;
}

TEST(TextBounds, FileNamesThatWouldBePathsOrTrapsAreRefused)
{
    struct Case {
        char const* name;
        std::string text;
        bool allowed;
    };
    // The nul row passes its length, 3, to the string constructor. Without it the text would end
    // at the nul, and the row would test the plain name "a". The delete row splits its literal to
    // keep the b out of the \x escape.
    std::vector<Case> const cases {
        { "plain", "scan 1.png", true },
        { "dots inside", "a..b.tar.gz", true },
        { "leading dot", ".hidden", true },
        { "letters beyond ASCII", "\u00e9chographie.pdf", true },
        { "dot", ".", false },
        { "dot dot", "..", false },
        { "slash", "a/b", false },
        { "backslash", "a\\b", false },
        { "tab", "a\tb", false },
        { "line feed", "a\nb", false },
        { "nul", std::string("a\0b", 3), false },
        { "delete", "a\x7f" "b", false },
        { "C1 control", "a\u0085b", false },
    };
    // check_file_name holds a value for a name that may be used. Dots are refused only when they
    // are the whole name, as "." or "..", so "a..b.tar.gz" and ".hidden" pass.
    for (auto const& c : cases)
        EXPECT_EQ(check_file_name(c.text).has_value(), c.allowed) << c.name;
}

// ---- the routes ----

constexpr std::string_view upload_form_type = "multipart/form-data; boundary=XyZ";

// Builds a multipart body with one part named "file". Its delimiters must match the boundary in
// upload_form_type: "--XyZ" opens the part and "--XyZ--" ends the form. The file name goes between
// the quotes unescaped, so a name with a double quote or a line break would change the header
// itself; callers must pass names without them.
std::string file_form(std::string const& filename)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename
        + "\"\r\nContent-Type: image/png\r\n\r\nbytes\r\n--XyZ--\r\n";
}

// Gives each test a doctor who is signed in and owns the docket "Ward", which holds one note,
// "Visit". Tests that count rows build on this start: a count of 1 in notes after a refused
// request means that only this note is there.
class WriteBoundsTest : public test::WriteRoutesTest {
protected:
    // The base class sets up first. After that each step needs the one before it: the sign-in and
    // the docket need the doctor, and the note needs the docket's id.
    void SetUp() override
    {
        WriteRoutesTest::SetUp();
        doctor = clinic.add_user({ .role = Role::Doctor });
        token = clinic.sign_in(doctor);
        notebook = clinic.add_notebook({ .name = "Ward", .owner_user_id = doctor.id });
        note = clinic.add_note({ .notebook_id = notebook, .title = "Visit", .created_by_user_id = doctor.id });
    }

    // Sends JSON as the docket's owner, so a refusal seen through this helper is not for lack of
    // rights. Tests that need another caller use clinic.request with that caller's token.
    Reply send(http::verb method, std::string target, std::string const& json) { return clinic.request(method, std::move(target), token, json); }

    // Files (spools included) anywhere under the data folder's `folder`.
    std::size_t files_in(std::string const& folder)
    {
        // Directories are walked into but not counted, since is_regular_file adds 1 for a file and
        // 0 otherwise. The folder has to exist: the iterator's constructor throws when it can't
        // open it.
        std::size_t count = 0;
        for (auto const& entry : std::filesystem::recursive_directory_iterator(clinic.data_dir() / folder))
            count += entry.is_regular_file();
        return count;
    }

    // The docket's id is a number and the note's id is text, which is why the SQL in the tests
    // puts quotes around `note` and none around `notebook`.
    AuthUser doctor;
    std::string token;
    std::int64_t notebook = 0;
    std::string note;
};

TEST_F(WriteBoundsTest, EachNamingRouteTakesTheBoundAndRefusesOneOverStoringNothing)
{
    // Turns a text into a JSON string with its quotes and escapes, ready to be joined into a
    // hand-built body. The text must be well-formed UTF-8, because dump() throws on anything else.
    auto quoted = [](std::string const& text) { return nlohmann::json(text).dump(); };
    struct Case {
        std::string name;
        http::verb method;
        std::string target;
        std::string body;
        unsigned status;
        std::string error; // the refusal's text; empty for 200
    };
    auto const title_over = R"(bad request: title is too long (max 1000 characters))";
    auto const name_over = R"(bad request: name is too long (max 200 characters))";
    auto const tag_over = R"(bad request: tag is too long (max 200 characters))";
    // Doubled braces are how fmt writes a literal brace. `fields` goes in as it is, so it must
    // already be valid JSON members, such as "title":"t".
    auto create = [&](std::string const& fields) { return fmt::format(R"({{"notebook_id":{},{}}})", notebook, fields); };
    // The row with blanks sends 1004 characters and expects 200, so the blanks around a title must
    // be taken off before it is measured. The multibyte rows tell characters from bytes: 1000
    // two-byte letters fit although they take 2000 bytes.
    std::vector<Case> const cases {
        { "new note, title at the bound", http::verb::post, "/api/notes", create(R"("title":)" + quoted(repeated("t", 1000))), 200, "" },
        { "new note, multibyte title at the bound", http::verb::post, "/api/notes", create(R"("title":)" + quoted(repeated("\u00e9", 1000))), 200, "" },
        { "new note, blanks around a title at the bound", http::verb::post, "/api/notes", create(R"("title":)" + quoted("  " + repeated("t", 1000) + "  ")), 200, "" },
        { "new note, title one over", http::verb::post, "/api/notes", create(R"("title":)" + quoted(repeated("t", 1001))), 400, title_over },
        { "new note, multibyte title one over", http::verb::post, "/api/notes", create(R"("title":)" + quoted(repeated("\U0001F600", 1001))), 400, title_over },
        { "new note, tag one over", http::verb::post, "/api/notes", create(R"("title":"t","tags":["ok",)" + quoted(repeated("g", 201)) + "]"), 400, tag_over },
        { "note update, title one over", http::verb::patch, "/api/notes/" + note, R"({"title":)" + quoted(repeated("t", 1001)) + "}", 400, title_over },
        { "note update, tag one over", http::verb::patch, "/api/notes/" + note, R"({"tags":[)" + quoted(repeated("\u6f22", 201)) + "]}", 400, tag_over },
        { "new docket, name at the bound", http::verb::post, "/api/notebooks", R"({"name":)" + quoted(repeated("n", 200)) + "}", 200, "" },
        { "new docket, name one over", http::verb::post, "/api/notebooks", R"({"name":)" + quoted(repeated("m", 201)) + "}", 400, name_over },
        { "docket rename, name one over", http::verb::patch, fmt::format("/api/notebooks/{}", notebook), R"({"name":)" + quoted(repeated("\u00fc", 201)) + "}", 400, name_over },
    };
    // The rows share one database and run in order. A wrong status ends the test at once, as the
    // checks after the loop would mean little then; the body is cut to 200 bytes to keep a failure
    // readable.
    for (auto const& c : cases) {
        auto reply = send(c.method, c.target, c.body);
        ASSERT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body.substr(0, 200);
        if (c.status != 200)
            EXPECT_EQ(body_json(reply)["error"], c.error) << c.name;
    }
    // Nothing past a bound was stored, and the note and docket kept their names.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes WHERE length(title) > 1000"), 0);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notebooks WHERE length(name) > 200"), 0);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM tags WHERE length(name) > 200"), 0);
    EXPECT_EQ(clinic.query_text("SELECT title FROM notes WHERE id = '" + note + "'"), "Visit");
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT name FROM notebooks WHERE id = {}", notebook)), "Ward");
}

TEST_F(WriteBoundsTest, AttachmentNamesLoseBidiControlsAndKeepTheirBound)
{
    struct Case {
        std::string name;
        std::string filename;
        unsigned status;
        std::string stored; // the name as stored and answered
    };
    // The sizes are in bytes: 251 letters and ".png" make 255. The override in front takes three
    // more, so 258 bytes are sent and still accepted, which means the controls go before the name
    // is measured. 126 two-byte letters and ".png" are only 130 characters but 256 bytes, and are
    // refused.
    std::vector<Case> const cases {
        { "override removed", "x\u202Egpj.exe", 200, "xgpj.exe" },
        { "255 bytes", repeated("f", 251) + ".png", 200, repeated("f", 251) + ".png" },
        { "255 bytes once the controls are gone", "\u202E" + repeated("f", 251) + ".png", 200, repeated("f", 251) + ".png" },
        { "256 bytes", repeated("f", 252) + ".png", 400, "" },
        { "256 bytes, two-byte letters", repeated("\u00e9", 126) + ".png", 400, "" },
    };
    for (auto const& c : cases) {
        auto reply = clinic.request_with_body(http::verb::post, "/api/notes/" + note + "/attachments", token, std::string(upload_form_type), file_form(c.filename));
        ASSERT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(body_json(reply)["filename"], c.stored) << c.name;
            // The id from the reply leads to the stored row, so the answer and the database are
            // checked apart: a name stripped only in the reply would fail here.
            auto id = body_json(reply)["id"].get<std::int64_t>();
            EXPECT_EQ(clinic.query_text(fmt::format("SELECT filename FROM attachments WHERE id = {}", id)), c.stored) << c.name;
        } else {
            EXPECT_EQ(body_json(reply)["error"], "bad request: file name is too long (max 255 bytes)") << c.name;
        }
    }
    // Three rows of the table expect 200; the two refused names must have left no row.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM attachments"), 3);
    // A name stored before the controls were taken out shows without them.
    clinic.add_attachment({ .note_id = note, .bytes = "old", .filename = std::string("old\u202Efdp.exe") });
    // This attachment is added by the fixture and not by the upload route, so the removal seen
    // here has to happen when the list is read. The search below goes through the whole list, so
    // its order doesn't matter.
    auto listed = body_json(clinic.get("/api/notes/" + note + "/attachments", token));
    bool found = false;
    for (auto const& attachment : listed)
        found = found || attachment["filename"] == "oldfdp.exe";
    EXPECT_TRUE(found) << listed.dump();
}

TEST_F(WriteBoundsTest, AttachmentNamesThatWouldBePathsOrTrapsAreRefused)
{
    // A name with a folder in it is refused outright, not shortened to its last part:
    // "scans/x.png" is not stored as "x.png".
    for (std::string const filename : { ".", "..", "../x.png", "scans/x.png" }) {
        auto reply = clinic.request_with_body(http::verb::post, "/api/notes/" + note + "/attachments", token, std::string(upload_form_type), file_form(filename));
        ASSERT_EQ(reply.status_code(), 400u) << filename << ": " << reply.body;
        EXPECT_EQ(body_json(reply)["error"], "bad request: file name may not be . or .. or hold a slash, a backslash or a control character") << filename;
    }
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM attachments"), 0);
    // Spools count as files here, so an upload that was refused but left its half-written bytes
    // behind would fail this line.
    EXPECT_EQ(files_in("media"), 0u);
}

TEST_F(WriteBoundsTest, ASecondFilePartRefusesTheFormAndKeepsNothing)
{
    // Both parts carry the field name "file". The first is complete before the second one begins,
    // so the route may already hold its bytes when it finds the second; the checks below require
    // that neither a row nor a file remains of it.
    auto const form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\nfirst\r\n"
                      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.png\"\r\n\r\nsecond\r\n--XyZ--\r\n";
    auto reply = clinic.request_with_body(http::verb::post, "/api/notes/" + note + "/attachments", token, std::string(upload_form_type), form);
    ASSERT_EQ(reply.status_code(), 400u) << reply.body;
    EXPECT_EQ(body_json(reply)["error"], "bad request: the form has more than one 'file' part; send one file per upload");
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_EQ(files_in("media"), 0u);
}

TEST_F(WriteBoundsTest, ANoteBodyPastItsBoundIsRefusedWith413)
{
    // The bound is shown in whole MiB by integer division, the same way the expected text must be
    // built for the reply to match.
    auto const refusal = fmt::format("payload too large: a note body may hold at most {} MiB", max_note_body_bytes / (1024 * 1024));
    // The letter b needs no escape in JSON, so the request is the body plus the 11 bytes of
    // {"body":""}. That makes the sizes below exact.
    auto body_of = [](std::size_t bytes) { return nlohmann::json { { "body", std::string(bytes, 'b') } }.dump(); };
    struct Case {
        char const* name;
        std::string json;
        unsigned status;
    };
    // The last two rows cross different limits, the body's own and the length of the whole
    // request, yet must give the same status and text. The row at the bound sends 11 bytes more
    // than max_note_body_bytes, so the request bound has to leave room for the JSON around the
    // body.
    std::vector<Case> const cases {
        { "at the bound", body_of(max_note_body_bytes), 200 },
        { "one byte over", body_of(max_note_body_bytes + 1), 413 },
        { "a request past its length bound", body_of(max_note_request_bytes + 1), 413 },
    };
    for (auto const& c : cases) {
        auto reply = send(http::verb::patch, "/api/notes/" + note, c.json);
        ASSERT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body.substr(0, 200);
        if (c.status == 413)
            EXPECT_EQ(body_json(reply)["error"], refusal) << c.name;
    }
    // Creating a note must hold to the same bound as changing one. The body is put into the JSON
    // unescaped, which works because it is all b's.
    auto created = send(http::verb::post, "/api/notes", fmt::format(R"({{"notebook_id":{},"title":"t","body":"{}"}})", notebook, std::string(max_note_body_bytes + 1, 'b')));
    EXPECT_EQ(created.status_code(), 413u) << created.body.substr(0, 200);
    // The one note left is the one from SetUp, so the refused creation stored no row.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(WriteBoundsTest, ALongBodyComesBackWholeInTheChangesReply)
{
    // Long enough for the reply to be written piece by piece; characters
    // of every length and every kind of escape fall across the pieces' edges.
    std::vector<std::string> const kinds { "\u00e9", "\u6f22", "\U0001F600", "\"", "\\", "\n", "\x01", "plain text " };
    // One round of the eight kinds is 24 bytes. 131072 rounds give 3145728 bytes, still under the
    // limit of 3145735; the two-, three- and four-byte letters that follow bring the body to
    // 3145737, so it ends on a whole character.
    std::string body;
    for (std::size_t i = 0; body.size() < 3 * 1024 * 1024 + 7; ++i)
        body += kinds[i % kinds.size()];

    auto saved = send(http::verb::patch, "/api/notes/" + note, nlohmann::json { { "body", body } }.dump());
    ASSERT_EQ(saved.status_code(), 200u) << saved.body.substr(0, 200);
    EXPECT_EQ(body_json(saved)["body"], body);
    EXPECT_EQ(body_json(saved)["id"], note);

    // The same body goes through the creating route too, whose reply must also carry it whole. A
    // note sent without tags must answer with an empty array, not with the field missing.
    auto created = send(http::verb::post, "/api/notes", nlohmann::json { { "notebook_id", notebook }, { "title", "Letter" }, { "body", body } }.dump());
    ASSERT_EQ(created.status_code(), 200u) << created.body.substr(0, 200);
    auto const record = body_json(created);
    EXPECT_EQ(record["body"], body);
    EXPECT_EQ(record["title"], "Letter");
    EXPECT_EQ(record["tags"], nlohmann::json::array());
}

// Bodies past a mebibyte reach the full-text table through a small page
// cache, their old row taken out first; the index must say what the body says.
TEST_F(WriteBoundsTest, ALongBodysWordsAreFoundAndItsOldWordsGoneAfterEachSave)
{
    // A sentence is 42 bytes plus the digits of its number. Numbers 0 to 9999 take 458890 bytes,
    // and 34857 more sentences of 47 bytes pass 2 MiB, so the last number is 44856. The snippets
    // expected below name it; changing the sentence or the size changes that number.
    auto long_body = [](std::string_view last_words) {
        std::string body;
        for (std::size_t i = 0; body.size() < 2 * 1024 * 1024; ++i)
            body += fmt::format("Visit {} went fine, Müller 患者 fièvre. ", i);
        return body + std::string(last_words) + " at the end.";
    };
    // Returns the snippets of the hits for a word. The word goes into the address unescaped, so it
    // must be plain ASCII without blanks. The status is checked with EXPECT because ASSERT returns
    // without a value, which a lambda that returns a list can't do.
    auto excerpts = [&](std::string const& word) {
        auto reply = clinic.get("/api/search?q=" + word, token);
        EXPECT_EQ(reply.status_code(), 200u) << reply.body.substr(0, 200);
        auto const results = body_json(reply);
        std::vector<std::string> found;
        for (auto const& hit : results["hits"])
            found.push_back(hit["snippet"].get<std::string>());
        return found;
    };
    // Read before the first long save and compared at the very end, so a save that changes the
    // cache size must also put it back.
    auto const usual_cache = clinic.query_count("PRAGMA cache_size");

    auto created = send(http::verb::post, "/api/notes",
        nlohmann::json { { "notebook_id", notebook }, { "title", "Letter" }, { "body", long_body("Zebrafinch seen") } }.dump());
    ASSERT_EQ(created.status_code(), 200u) << created.body.substr(0, 200);
    auto const id = body_json(created)["id"].get<std::string>();
    EXPECT_EQ(excerpts("zebrafinch"), std::vector<std::string> { "…Visit 44856 went fine, Müller 患者 fièvre. <b>Zebrafinch</b> seen at the end." });

    // Each round saves a new ending and searches for the word of the ending before it: Zebrafinch
    // gives way to Okapi, and Okapi to Quetzal. A hit on the old word would mean its entries
    // stayed in the index.
    for (auto const& [saved, gone] : { std::pair { "Okapi seen", "zebrafinch" }, std::pair { "Quetzal seen", "okapi" } }) {
        auto reply = send(http::verb::patch, "/api/notes/" + id, nlohmann::json { { "body", long_body(saved) } }.dump());
        ASSERT_EQ(reply.status_code(), 200u) << reply.body.substr(0, 200);
        EXPECT_EQ(excerpts(gone), std::vector<std::string> {}) << gone;
    }
    EXPECT_EQ(excerpts("quetzal"), std::vector<std::string> { "…Visit 44856 went fine, Müller 患者 fièvre. <b>Quetzal</b> seen at the end." });
    auto title_only = send(http::verb::patch, "/api/notes/" + id, R"({"title":"Long letter"})");
    ASSERT_EQ(title_only.status_code(), 200u) << title_only.body.substr(0, 200);
    // The index keeps no text: a new title puts the body's words in again.
    EXPECT_EQ(excerpts("quetzal"), std::vector<std::string> { "…Visit 44856 went fine, Müller 患者 fièvre. <b>Quetzal</b> seen at the end." });
    // Both the old title, "Letter", and the new one, "Long letter", hold this word, and the note
    // must still be in the index once.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'letter'"), 1);
    // The list's preview is the body's first 300 characters.
    std::string const body = long_body("Quetzal seen");
    std::size_t end = 0;
    for (int characters = 0; end < body.size() && characters <= 300; ++end)
        characters += (static_cast<unsigned char>(body[end]) & 0xC0) != 0x80;
    EXPECT_EQ(clinic.query_text("SELECT preview FROM notes WHERE id = '" + id + "'"), body.substr(0, end - 1));

    // An insert into the column named like the table is a command to SQLite's full-text module,
    // not a new row. It checks the index's own structures and fails if they don't agree.
    clinic.exec("INSERT INTO notes_fts (notes_fts) VALUES ('integrity-check')");
    EXPECT_EQ(clinic.query_count("PRAGMA cache_size"), usual_cache);
}

// A new title for a note whose body file was damaged on the disk: the title
// is stored and the note found by it; the body's words, which can no longer
// be read, leave the index, and the hit says the text is damaged.
TEST_F(WriteBoundsTest, ANewTitleForANoteWithADamagedBodyIsStoredAndIndexedWithoutTheBody)
{
    auto created = send(http::verb::post, "/api/notes", nlohmann::json { { "notebook_id", notebook }, { "title", "Visit" }, { "body", "Fever since Monday" } }.dump());
    ASSERT_EQ(created.status_code(), 200u) << created.body;
    auto const id = body_json(created)["id"].get<std::string>();
    {
        // Replaces the body file with a shorter text. The inner scope closes the stream, so the
        // bytes are written out before the next request reads the file. body_path is taken as
        // relative to the "notes" folder.
        std::ofstream damage(clinic.data_dir() / "notes" / clinic.query_text("SELECT body_path FROM notes WHERE id = '" + id + "'"),
            std::ios::binary | std::ios::trunc);
        damage << "Fever";
    }
    // The reply carries the note's text, so it says the text is damaged.
    auto renamed = send(http::verb::patch, "/api/notes/" + id, R"({"title":"Visit of Monday"})");
    // The reply reports the damage, yet the title must be stored all the same; the query after it
    // reads the database because the reply alone can't show that.
    EXPECT_EQ(body_json(renamed)["code"], "damaged") << renamed.body;
    EXPECT_EQ(clinic.query_text("SELECT title FROM notes WHERE id = '" + id + "'"), "Visit of Monday");
    auto hits = body_json(clinic.get("/api/search?q=monday", token))["hits"];
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["snippet"], "this note's text is damaged on the server; ask the administrator to restore it");
    // "Monday" stands in both the old body and the new title, so that search can't tell whether
    // the body left the index. "Fever" can: it was in the body only, and it is also what the
    // damaged file now holds, so no hit means that neither text is indexed.
    EXPECT_EQ(body_json(clinic.get("/api/search?q=fever", token))["hits"].size(), 0u);
    clinic.exec("INSERT INTO notes_fts (notes_fts) VALUES ('integrity-check')");
}

TEST_F(WriteBoundsTest, AChangeThatFindsTheDiskFullAnswers507AndStoresNothing)
{
    // The writer may not grow the file: SQLite answers as on a full disk.
    auto const body_files = files_in("notes");
    // Setting the highest page count to the present one leaves the database no page to grow into,
    // so a write that needs a new page fails with SQLite's "full" error while the real disk has
    // room.
    auto const pages = clinic.query_count("PRAGMA page_count");
    clinic.exec(fmt::format("PRAGMA max_page_count = {}", pages));
    auto reply = send(http::verb::post, "/api/notes", fmt::format(R"({{"notebook_id":{},"title":"t","body":"{}"}})", notebook, std::string(64 * 1024, 'b')));
    // The limit is lifted before the ASSERT below, which would leave the test at once on a wrong
    // status.
    clinic.exec("PRAGMA max_page_count = 1073741823");
    ASSERT_EQ(reply.status_code(), 507u) << reply.body;
    EXPECT_EQ(body_json(reply)["error"], "insufficient storage: the server's disk is full; the change was not stored. Ask the administrator to free some space");
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes"), 1);
    EXPECT_EQ(files_in("notes"), body_files) << "the new note's body file went with it";
}

// ---- templates ----

TEST_F(WriteBoundsTest, OnlyTheOwnerAnAdminOrAnAdminGrantMarksTemplatesAndNeverTheMaster)
{
    auto admin = clinic.add_user({ .role = Role::Admin });
    auto nurse = clinic.add_user({ .role = Role::Nurse });
    auto writer = clinic.add_user({ .role = Role::Doctor });
    auto docket_admin = clinic.add_user({ .role = Role::Doctor });
    auto outsider = clinic.add_user({ .role = Role::Doctor });
    // The two grants differ only in level, which sets apart who may edit a note and who may also
    // mark it as a template. The outsider gets no grant at all.
    clinic.grant_notebook(notebook, writer, "write");
    clinic.grant_notebook(notebook, docket_admin, "admin");
    auto master = clinic.add_note({ .notebook_id = notebook, .title = "P2 master", .created_by_user_id = doctor.id });
    clinic.set_master_note(notebook, master);
    auto nurse_note = clinic.add_note({ .notebook_id = notebook, .title = "Nurse's own", .created_by_user_id = nurse.id });

    // `caller` and `target` are references, so rows must name variables that outlive the table. A
    // temporary string built inside a row would be gone before the loop reads it.
    struct Case {
        std::string name;
        AuthUser const& caller;
        std::string const& target;
        bool flag;
        unsigned status;
    };
    // A caller who can't see the note gets 404, one who can see it but may not set the flag gets
    // 403, and one with the right to set it gets 409 when the note is the docket's master.
    // Clearing the flag on a master is allowed, as it can't make a template of it.
    std::vector<Case> const cases {
        // The attack: a limited nurse may edit the master, and must not publish it.
        { "limited nurse, master", nurse, master, true, 403 },
        { "limited nurse, her own note", nurse, nurse_note, true, 403 },
        { "write grant", writer, note, true, 403 },
        { "no access", outsider, note, true, 404 },
        { "owner", doctor, note, true, 200 },
        { "owner clears it", doctor, note, false, 200 },
        { "admin grant", docket_admin, note, true, 200 },
        { "administrator", admin, nurse_note, true, 200 },
        { "owner, master", doctor, master, true, 409 },
        { "administrator, master", admin, master, true, 409 },
        { "owner clears a master's flag", doctor, master, false, 200 },
    };
    // The rows build on each other's changes, so their order counts. EXPECT lets the loop go on
    // after a wrong status, which shows the whole table's result in one run.
    for (auto const& c : cases) {
        auto reply = clinic.request(http::verb::patch, "/api/notes/" + c.target, clinic.sign_in(c.caller),
            fmt::format(R"({{"is_template":{}}})", c.flag));
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
    }
    // `note` is set, cleared and then set again by the docket admin, and `nurse_note` is set by
    // the administrator. With the master refused twice, two flags remain.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notes WHERE is_template = 1"), 2) << "the admin grant's and the administrator's";
    // Here query_count reads the flag's own value, not a number of rows.
    EXPECT_EQ(clinic.query_count("SELECT is_template FROM notes WHERE id = '" + master + "'"), 0);
    // A nurse still edits the master's text: only the flag is kept from her.
    auto edited = clinic.request(http::verb::patch, "/api/notes/" + master, clinic.sign_in(nurse), R"({"title":"P2 master, seen"})");
    EXPECT_EQ(edited.status_code(), 200u) << edited.body;

    // And a template never becomes a master.
    auto templ = clinic.add_note({ .notebook_id = notebook, .title = "Template", .created_by_user_id = doctor.id, .is_template = true });
    // The rule from the other side: the note already is a template when the owner tries to make it
    // the master. The owner has the right to change the docket, so 409 comes from the flag, and
    // the docket must keep the master it had.
    auto made_master = send(http::verb::patch, fmt::format("/api/notebooks/{}", notebook), R"({"master_note_id":")" + templ + "\"}");
    EXPECT_EQ(made_master.status_code(), 409u) << made_master.body;
    EXPECT_EQ(clinic.query_text(fmt::format("SELECT master_note_id FROM notebooks WHERE id = {}", notebook)), master);
}

} // namespace
} // namespace velmora
