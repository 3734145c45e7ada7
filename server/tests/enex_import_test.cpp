// The ENEX import on a clinic on disk: dockets planned from the titles,
// notes stored with their files, blobs and tags, master notes chosen or
// generated, and the exact result record; a note that cannot be stored
// leaves nothing behind.

#include "enex_import/attachment_spool.hpp"
#include "enex_import/import_task.hpp"
#include "enex_import/note_import.hpp"
#include "jobs/job_runner.hpp"
#include "core/record_json.hpp"
#include "test_support/content_fixture.hpp"
#include "test_support/enex_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace velmora {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The first part is given its length of 8, so the string is 8 + 300 = 308 bytes; the attachment
// rows further down are expected to show that 308 as their size.
std::string const scan_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'x');

// Storing a resource of this type fails inside the note's transaction.
constexpr char const* refuse_trigger = "CREATE TRIGGER refuse_attachment BEFORE INSERT ON attachments "
                                       "WHEN NEW.mime_type = 'application/x-refused' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;";

// Patients in the three title forms (visit, comma, space), a template, a
// note of nobody, duplicate and broken resources, missing dates, and one
// note whose storing fails.
std::vector<EnexNoteSpec> clinic_export()
{
    // Seven notes. The first carries the same bytes twice, once as wrapped and once as plain
    // base64, and its body refers to them by MD5, while the blob store names files by SHA-256.
    // "QR==" is refused by the strict decoder and " \n\t " is blank, so the fourth note ends with
    // no attachment. The last note shares its title with the fourth and differs in the resource
    // type that the trigger refuses, so a query by title alone covers both.
    return {
        { .title = "New Patient: Mary Jones", .body = "<p>Flu symptoms.</p><en-media type=\"image/png\" hash=\"" + md5_hex(scan_bytes) + "\"/>",
            .tags = { "Flu", "flu", "  " }, .created = "20240131T154500Z", .updated = "20240201T100000Z", .guid = "guid-1",
            .resources = { { .data = wrapped_base64_of(scan_bytes), .file_name = "first.png" },
                { .data = base64_of(scan_bytes), .file_name = "second.png" } } },
        { .title = "JONES, Mary 12345", .body = "<p>Summary.</p>" },
        { .title = "SMITH John A.", .created = "20230505T080910Z" },
        { .title = "Regular Patient: Ann Bell", .resources = { { .data = "QR==" }, { .data = " \n\t " } } },
        { .title = "TEMPLATE: Visit note", .body = "<p>Complaint:</p>" },
        { .title = "  Follow up: John Smith  " },
        { .title = "Regular Patient: Ann Bell", .body = "<p>Refused.</p>",
            .resources = { { .data = base64_of("refused bytes"), .mime = "application/x-refused" } } },
    };
}

// Each test starts with an administrator and runs the real import over a file written into the
// fixture's data directory, then checks the returned record, the database through SQL and the
// folders "notes" and "media" on disk.
class EnexImportTest : public ::testing::Test, public ContentFixture {
protected:
    // The fixture base is built before the member, so the user can already be added in the
    // initializer list.
    EnexImportTest()
        : admin(add_user({ .role = Role::Admin, .display_name = "Admin" }))
    {
    }

    // Writes the export where the import will read it and returns its path. A second call with the
    // same name replaces the earlier file, which is what lets one test import several times.
    fs::path write_export(std::string const& xml, std::string const& name = "upload.enex")
    {
        // The stream on the next line is a temporary: it is flushed and closed at the end of that
        // statement, so the whole file is on disk before the path is returned.
        auto path = data_dir() / name;
        std::ofstream(path, std::ios::binary) << xml;
        return path;
    }

    // Writes the XML and runs the import in this thread as the administrator. The file on disk is
    // "upload.enex" here whatever the test passes; file_name is the name the client gave, and it
    // only reaches the import through the request, where it can name the catch-all notebook.
    Result<enex_import::UploadEnexResponse> import(std::string const& xml, std::optional<std::string> file_name,
        std::optional<std::string> notebook_name = {}, std::optional<std::string> job_id = {})
    {
        enex_import::EnexImportRequest request { write_export(xml), admin.id, std::move(file_name), std::move(notebook_name), std::move(job_id) };
        return enex_import::run_enex_import(state(), request);
    }

    std::size_t files_in(fs::path const& folder)
    {
        // Counts regular files directly in the folder and does not descend. The iterator throws
        // when the folder does not exist, so a count of 0 means an existing, empty folder.
        std::size_t count = 0;
        for (auto const& entry : fs::directory_iterator(folder))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    // Owner of the imports; the ownership checks compare the stored rows with this id.
    AuthUser admin;
};

TEST_F(EnexImportTest, ClinicExportGivesTheExactResult)
{
    exec(refuse_trigger);
    // The folder and the extension are dropped from the client's file name, which leaves
    // "clinic-export" as the catch-all's name.
    auto result = import(enex_document(clinic_export()), "exports/clinic-export.enex");
    ASSERT_TRUE(result) << result.error().message();
    // Seven notes less the refused one give 6: four in patient dockets and two, the template and
    // the follow-up, in the catch-all. The two attachments are Mary Jones's pair. Ids follow the
    // order in which patients first appear, with the catch-all created last (4), while the list
    // shows the catch-all first and then the dockets by name. The one generated master is Ann
    // Bell's; it counts neither in notes_imported nor in her docket's notes. Changing a field name
    // or the field order breaks this comparison.
    EXPECT_EQ(to_json_text(*result),
        R"({"notebook_id":4,"notebook_name":"clinic-export","notes_imported":6,"attachments_imported":2,)"
        R"("errors":["note 'Regular Patient: Ann Bell': database error: refused by test"],)"
        R"("error_details":[{"title":"Regular Patient: Ann Bell","message":"database error: refused by test","phase":"pass2-insert"}],)"
        R"("notebooks":[{"notebook_id":4,"notebook_name":"clinic-export","notes":2,"is_patient_docket":false},)"
        R"({"notebook_id":3,"notebook_name":"Ann Bell","notes":1,"is_patient_docket":true},)"
        R"({"notebook_id":1,"notebook_name":"JONES, Mary 12345","notes":2,"is_patient_docket":true},)"
        R"({"notebook_id":2,"notebook_name":"SMITH John A.","notes":1,"is_patient_docket":true}],)"
        R"("templates_imported":1,"patient_notes_routed":4,"masters_generated":1})");
}

TEST_F(EnexImportTest, NotesAreStoredWithTheirRowsFilesAndBlobs)
{
    exec(refuse_trigger);
    ASSERT_TRUE(import(enex_document(clinic_export()), "clinic-export.enex"));

    // The visit: dates as given, tags merged without regard to case, two
    // attachment rows over one blob, and the body links the stored blob.
    auto visit = query_text("SELECT id FROM notes WHERE title = 'New Patient: Mary Jones'");
    // The compact form 20240131T154500Z is stored as 2024-01-31T15:45:00+00:00: same instant, with
    // the offset written out.
    EXPECT_EQ(query_text("SELECT created_at || ' ' || updated_at FROM notes WHERE id = '" + visit + "'"),
        "2024-01-31T15:45:00+00:00 2024-02-01T10:00:00+00:00");
    // "Flu", "flu" and the blank tag leave a single link. The name is lowered because this check
    // does not care which spelling was kept.
    EXPECT_EQ(query_text("SELECT lower(group_concat(t.name)) FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = '" + visit + "'"), "flu");
    EXPECT_EQ(query_text("SELECT evernote_guid FROM notes WHERE id = '" + visit + "'"), "guid-1");
    // Blobs are named by the SHA-256 of their content, so the expected file name can be worked out
    // from the bytes alone.
    auto const blob = sha256_hex(scan_bytes);
    // Each row keeps its own file name, but hash, path and size agree: two uploads of the same 308
    // bytes point at one file.
    EXPECT_EQ(query_text("SELECT group_concat(filename || ':' || hash || ':' || rel_path || ':' || size_bytes, ' ') FROM attachments WHERE note_id = '"
                  + visit + "' ORDER BY id"),
        "first.png:" + blob + ":" + blob + ":308 second.png:" + blob + ":" + blob + ":308");
    EXPECT_TRUE(fs::exists(data_dir() / "media" / blob));
    std::ifstream body_file(data_dir() / "notes" / query_text("SELECT body_path FROM notes WHERE id = '" + visit + "'"));
    std::string body((std::istreambuf_iterator<char>(body_file)), {});
    // The en-media element named its resource by MD5. Finding the SHA-256 path in the stored body
    // shows that the import matched the one to the other and rewrote the reference.
    EXPECT_NE(body.find("media/" + blob), std::string::npos) << body;
    // The body text has to be in the search index too, not just in the body file.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'symptoms'"), 1);

    // Without dates both columns hold one reading of the clock; with only
    // `created` both hold it.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE title = 'JONES, Mary 12345' AND created_at = updated_at AND created_at LIKE '%+00:00'"), 1);
    // Only the creation date was given (20230505T080910Z), so the update column repeats it instead
    // of taking the time of the import.
    EXPECT_EQ(query_text("SELECT created_at || ' ' || updated_at FROM notes WHERE title = 'SMITH John A.'"),
        "2023-05-05T08:09:10+00:00 2023-05-05T08:09:10+00:00");
    // A title is stored trimmed; an absent guid is NULL; broken and blank
    // resources add nothing.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE title = 'Follow up: John Smith' AND evernote_guid IS NULL"), 1);
    // This title also belongs to the refused note, so the zero covers both: the two unusable
    // resources of the stored note and the resource of the one that was rolled back.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM attachments a JOIN notes n ON n.id = a.note_id WHERE n.title = 'Regular Patient: Ann Bell'"), 0);
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE is_template = 1 AND title = 'TEMPLATE: Visit note'"), 1);

    // Every note is the administrator's, every docket too.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE created_by_user_id <> '" + admin.id + "'"), 0);
    // Dockets and the catch-all alike are private to the administrator: an owner other than that
    // user, or a set sharing flag, would be counted here.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notebooks WHERE owner_user_id <> '" + admin.id + "' OR is_shared <> 0"), 0);
}

TEST_F(EnexImportTest, AFailedNoteLeavesNothingBehind)
{
    // The trigger fires on the attachment row, not on the note row, so the failure comes when the
    // import has already begun to store this note and has something to undo.
    exec(refuse_trigger);
    ASSERT_TRUE(import(enex_document(clinic_export()), "clinic-export.enex"));
    // One Ann Bell note stored, the refused one nowhere: no row, no search
    // row, no body file, no blob of its resource.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE title = 'Regular Patient: Ann Bell'"), 1);
    // The refused body is "Refused."; the index matches words without regard to case, so a
    // leftover search row would be found by this query.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'refused'"), 0);
    // Compared with the number of rows and not with a fixed 6, because the generated master is a
    // row with a body file as well. A file left over from the refused note would make the two
    // sides differ.
    EXPECT_EQ(files_in(data_dir() / "notes"), static_cast<std::size_t>(query_count("SELECT COUNT(*) FROM notes")));
    // Nothing else in the export has these bytes, so no other note could account for a blob of
    // this name.
    EXPECT_FALSE(fs::exists(data_dir() / "media" / sha256_hex("refused bytes")));
    // The one file is the scan shared by two rows; a temporary attachment file left in this folder
    // would raise the count.
    EXPECT_EQ(files_in(data_dir() / "media"), 1u);
}

// Notes are committed in groups; a note refused inside its group's
// transaction is refused alone, in its place among the results, whichever
// group it falls in.
TEST_F(EnexImportTest, GroupsCommitEveryNoteButTheRefusedOnesInFileOrder)
{
    // The refused titles sit where grouping could go wrong: 7 inside the first group, 400 as its
    // last note, 401 as the first of the next group, and 830 as the last note of the file. This
    // trigger acts on the note row itself, before any attachment is involved.
    exec("CREATE TRIGGER refuse_some BEFORE INSERT ON notes WHEN NEW.title IN ('Letter 7', 'Letter 400', 'Letter 401', 'Letter 830') "
         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    std::vector<EnexNoteSpec> notes;
    // Groups of up to 400 notes, two of them past their reading at once.
    for (int i = 1; i <= 830; ++i)
        notes.push_back({ .title = fmt::format("Letter {}", i), .body = fmt::format("<p>word{}</p>", i) });
    // None of these titles names a patient, so no master is generated and the row counts below are
    // the imported notes alone: 830 - 4 = 826.
    auto result = import(enex_document(notes), "letters.enex");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->notes_imported, 826u);
    // The order matters as much as the texts: errors come in file order even though 400 and 401
    // fall on either side of a group's end.
    EXPECT_EQ(result->errors, (std::vector<std::string> { "note 'Letter 7': database error: refused by test",
                                  "note 'Letter 400': database error: refused by test", "note 'Letter 401': database error: refused by test",
                                  "note 'Letter 830': database error: refused by test" }));
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes"), 826);
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes_fts"), 826);
    // A search term matches a whole word, so "word7" does not find "word70" or "word700" and the
    // expected zero is exact.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'word7 OR word400 OR word401 OR word830'"), 0);
    // The neighbours of the refused notes must have survived. A refusal that rolled back more than
    // its own note would lose one of these four.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'word8 OR word399 OR word402 OR word829'"), 4);
    // The notes kept the file's order across groups: rowids follow it.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes a JOIN notes b ON b.rowid = a.rowid + 1 "
                          "WHERE CAST(substr(b.title, 8) AS INTEGER) <= CAST(substr(a.title, 8) AS INTEGER)"), 0);
    // One body file per stored note, each the one its row names.
    EXPECT_EQ(files_in(data_dir() / "notes"), 826u);
    // If two notes shared a body path, the distinct paths would be fewer than the rows; together
    // with the file count above this ties one file to each row.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes"), query_count("SELECT COUNT(DISTINCT body_path) FROM notes"));
}

// A note's rows commit together, so what one note may hold is bounded: past
// max_note_attachments its further attachments are not even spooled, and
// the report says so before the note's own outcome; the notes after it are
// stored as ever.
TEST_F(EnexImportTest, ANoteKeepsItsFirstAttachmentsUpToTheBoundAndTheReportSaysWhatItLost)
{
    // Taken from the import's own constant, so the test follows the bound when it changes; the 5
    // extra ones are the number the message must give.
    auto const over = enex_import::max_note_attachments + 5;
    EnexNoteSpec scans { .title = "Letter 1", .body = "<p>scans</p>" };
    // Each resource gets different bytes. Equal bytes would collapse into one blob, and the file
    // count at the end could no longer tell how many attachments were stored.
    for (std::size_t i = 0; i < over; ++i)
        scans.resources.push_back({ .data = base64_of(fmt::format("scan {}", i)), .file_name = fmt::format("scan-{}.png", i) });
    EnexNoteSpec next { .title = "Letter 2", .resources = { { .data = base64_of("a later scan") } } };
    auto result = import(enex_document({ scans, next }), "letters.enex");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->notes_imported, 2u);
    // The first note fills its bound and the second adds its single scan, which shows that the
    // bound is counted per note and not over the whole import.
    EXPECT_EQ(result->attachments_imported, enex_import::max_note_attachments + 1);
    auto const message = fmt::format("5 attachments past the first {} of the note skipped", enex_import::max_note_attachments);
    // The note is still imported; the loss of its further attachments is reported once for the
    // note, not once for each attachment.
    EXPECT_EQ(result->errors, std::vector<std::string> { "note 'Letter 1': " + message });
    ASSERT_EQ(result->error_details.size(), 1u);
    EXPECT_EQ(result->error_details[0].phase, "pass2-attachments");
    // The range compares text, not numbers: "scan-1000.png" also sorts between the two ends, so an
    // extra row of that name would raise the count and not slip past it.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM attachments a JOIN notes n ON n.id = a.note_id WHERE n.title = 'Letter 1' "
                          "AND a.filename BETWEEN 'scan-0.png' AND 'scan-999.png'"),
        static_cast<std::int64_t>(enex_import::max_note_attachments));
    // Nothing spooled for the skipped ones, nothing temporary left.
    EXPECT_EQ(files_in(data_dir() / "media"), enex_import::max_note_attachments + 1);
}

TEST_F(EnexImportTest, MastersAreImportedOrGeneratedAndAudited)
{
    // No trigger here, so the note refused in other tests is stored: the audit line at the end
    // therefore says 7 notes, 3 attachments and no errors.
    ASSERT_TRUE(import(enex_document(clinic_export()), "clinic-export.enex"));
    // Mary Jones: her master-like note; Ann Bell (visits only): a generated one.
    EXPECT_EQ(query_text("SELECT n.title || '|' || nb.patient_canonical_key FROM notebooks nb JOIN notes n ON n.id = nb.master_note_id "
                         "WHERE nb.name = 'JONES, Mary 12345'"),
        "JONES, Mary 12345|jones:mary");
    // The key is the surname, a colon and the given name in lower case, whichever way round the
    // title had them: "Ann Bell" gives bell:ann just as "JONES, Mary 12345" gives jones:mary. That
    // is how a visit and a master-like note find the same docket.
    EXPECT_EQ(query_text("SELECT n.title || '|' || nb.patient_canonical_key FROM notebooks nb JOIN notes n ON n.id = nb.master_note_id "
                         "WHERE nb.name = 'Ann Bell'"),
        "Ann Bell|bell:ann");
    // The catch-all belongs to no patient and so gets no master.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notebooks WHERE name = 'clinic-export' AND master_note_id IS NULL"), 1);
    // The inner query sorts by id first, so that the joined text follows the order of writing: one
    // start entry for each notebook in order of creation, then a single completion. The figure
    // dockets=4 counts the catch-all too.
    EXPECT_EQ(query_text("SELECT group_concat(action || ' ' || details, '; ') FROM (SELECT action, details FROM audit_log "
                         "WHERE action LIKE 'enex.%' ORDER BY id)"),
        "enex.import.start name=JONES, Mary 12345; enex.import.start name=SMITH John A.; enex.import.start name=Ann Bell; "
        "enex.import.start name=clinic-export; enex.import.complete notes=7 attachments=3 dockets=4 templates=1 errors=0");
}

TEST_F(EnexImportTest, ReimportMakesNumberedNotebooksAndMasters)
{
    // Both titles name patients, so no catch-all is created and the result holds just the two
    // dockets.
    auto xml = enex_document({ { .title = "Regular Patient: Ann Bell" }, { .title = "New Patient: Mary Jones" } });
    ASSERT_TRUE(import(xml, "a.enex"));
    auto second = import(xml, "a.enex");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->notebooks.size(), 2u);
    EXPECT_EQ(second->notebooks[0].notebook_name, "Ann Bell (2)");
    EXPECT_EQ(second->notebooks[1].notebook_name, "Mary Jones (2)");
    // Without a catch-all the result's own notebook name is that of the first notebook in its
    // list.
    EXPECT_EQ(second->notebook_name, "Ann Bell (2)");
    // The generated master takes the numbered name of its docket, not the plain patient name, so
    // the masters of the two imports can be told apart.
    EXPECT_EQ(query_text("SELECT n.title FROM notebooks nb JOIN notes n ON n.id = nb.master_note_id WHERE nb.name = 'Mary Jones (2)'"),
        "Mary Jones (2)");
    // The second import does not recognize notes it has stored before: the same file gives a
    // second copy in a new docket.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE title = 'Regular Patient: Ann Bell'"), 2);
}

TEST_F(EnexImportTest, TemplatesUploadPutsEveryNoteIntoTheCatchAll)
{
    // The existing name differs in case from the upload's "Templates", and the new notebook still
    // becomes "Templates (2)": names are compared without regard to case.
    add_notebook({ .name = "TEMPLATES" });
    // The notebook name of three spaces counts as not given, so the file's stem decides. That stem
    // is what makes this a templates upload.
    auto result = import(enex_document({ { .title = "New Patient: Mary Jones" }, { .title = "Letter" } }), "Templates.enex", "   ");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->notebook_name, "Templates (2)");
    EXPECT_EQ(result->templates_imported, 2u);
    // "New Patient: Mary Jones" would normally open a docket. In a templates upload the title is
    // not used for routing, and both notes become templates.
    EXPECT_EQ(result->patient_notes_routed, 0u);
    ASSERT_EQ(result->notebooks.size(), 1u);
    EXPECT_FALSE(result->notebooks[0].is_patient_docket);
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes WHERE is_template = 1"), 2);
}

TEST_F(EnexImportTest, NamesPastTheirBoundsAreCutWithAWarningNeverRefused)
{
    auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // The accented letter takes two bytes in UTF-8, so a bound counted in bytes and one counted in
    // characters give different results: this title has 7 + 1500 = 1507 characters but 3007 bytes.
    auto const long_title = "Letter " + repeated("\u00e9", 1500);
    auto const long_tag = repeated("t", 250);
    // Starts with the right-to-left override character, which must not reach the stored name. The
    // extension sits past the bound, so the cut removes it.
    auto const long_file = "\u202E" + repeated("f", 300) + ".png";
    auto result = import(enex_document({ { .title = long_title, .tags = { "short", long_tag },
                                             .resources = { { .data = test::base64_of("png bytes"), .file_name = long_file } } },
                             { .title = "Letter two" } }),
        "letters.enex", repeated("D", 300));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->notes_imported, 2u);
    EXPECT_EQ(result->attachments_imported, 1u);

    // Stored within the bounds, cut on character boundaries, controls gone.
    EXPECT_EQ(query_count("SELECT MAX(length(title)) FROM notes"), 1000);
    // 1000 characters are the 7 of "Letter " and 993 accented letters, in bytes 7 + 2 * 993 =
    // 1993. Comparing the text itself shows that no letter was cut in half.
    EXPECT_EQ(query_text("SELECT title FROM notes WHERE title LIKE 'Letter %' AND title != 'Letter two'"), long_title.substr(0, 7 + 2 * 993));
    EXPECT_EQ(query_count("SELECT MAX(length(name)) FROM tags"), 200);
    // The override is removed before the cut is made: 255 letters remain, where cutting first
    // would have left fewer.
    EXPECT_EQ(query_text("SELECT filename FROM attachments"), repeated("f", 255));
    EXPECT_EQ(result->notebook_name, repeated("D", 200));

    // Each cut is a warning of its own phase; the report names the cut title, never the whole.
    std::vector<std::pair<std::string, std::string>> cuts;
    for (auto const& entry : result->error_details) {
        EXPECT_EQ(entry.phase, "pass2-cut") << entry.message;
        // At most 1000 characters, here of one or two bytes each, cannot exceed 2000 bytes; the
        // uncut title has 3007.
        EXPECT_LE(entry.title.size(), 2000u);
        cuts.emplace_back(entry.title.substr(0, 7), entry.message);
    }
    // The list also fixes the order: the notebook's name first, then the cuts of the note, with
    // its file name before its title and its tag. Titles are shortened to seven bytes above to
    // keep the expected values readable.
    EXPECT_EQ(cuts, (std::vector<std::pair<std::string, std::string>> {
                        { "DDDDDDD", "docket name cut to 200 characters" },
                        { "Letter ", "attachment file name cut to 255 bytes" },
                        { "Letter ", "title cut to 1000 characters" },
                        { "Letter ", "tag cut to 200 characters" },
                    }));
}

// A break that both passes meet is one broken note: pass 1, which meets it
// first, has the entry.
TEST_F(EnexImportTest, BrokenXmlKeepsTheNotesBeforeItAndReportsItOnce)
{
    // The second argument places raw text after the two good notes: a title element closed by the
    // wrong tag, so that the third note has no title to be reported by.
    auto xml = enex_document({ { .title = "Follow up: one" }, { .title = "Follow up: two" } }, "<note><title>x</wrong>");
    auto result = import(xml, std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    // With neither a notebook name nor a file name the catch-all gets the default name.
    EXPECT_EQ(result->notebook_name, "Imported ENEX");
    EXPECT_EQ(result->notes_imported, 2u);
    ASSERT_EQ(result->errors.size(), 1u);
    // Its title was never read whole: it is named by its place in the file.
    EXPECT_TRUE(result->errors[0].starts_with("note 3 of 3: xml parse: ")) << result->errors[0];
    ASSERT_EQ(result->error_details.size(), 1u);
    EXPECT_EQ(result->error_details[0].title, "note 3 of 3");
    EXPECT_EQ(result->error_details[0].phase, "pass1");
}

// A note pass 2 cannot read is lost alone: its entry carries the title pass
// 1 read for it, or its place in the file when it has no title that was
// read, and every later note reaches the docket pass 1 planned for it, the
// two passes reading in step.
TEST_F(EnexImportTest, ABrokenNoteIsLostAloneAndLaterNotesKeepTheirNotebooks)
{
    // Three ways to break a note. The first has a readable title and a mismatched tag in its
    // content, which pass 1 gets past and pass 2 does not. The second breaks within the title, so
    // pass 1 already fails. The third fails like the first but has a blank title, leaving only its
    // position to name it by.
    std::string const broken_content = "<note><title>Regular Patient: Ann Bell</title><content><en-note><p>BP</q></en-note></content></note>\n";
    std::string const broken_title = "<note><title>Regular Patient: Ann Bell</tittle></note>\n";
    std::string const broken_untitled = "<note><title> </title><content><en-note><p>BP</q></en-note></content></note>\n";
    auto const later = enex_document({ { .title = "New Patient: Carl Dunn", .resources = { { .data = base64_of(scan_bytes) } } },
        { .title = "DUNN, Carl 4411" }, { .title = "Pap Smear: Dora Ek" } });
    // Everything before this position is the header of the export. Cutting here allows a broken
    // note to be put in front of the good ones.
    auto const head_end = later.find("<note>");
    // Holds one good note. The cases that use it drop its closing tag and append the broken note
    // and then the notes of the other export with their closing tag, which gives five notes with
    // the broken one second.
    auto const first = enex_document({ { .title = "Regular Patient: Dora Ek" } });

    struct Case {
        std::string name;
        std::string xml;
        std::string entry_title;
        std::string phase;
        std::string error; // the result's text for it
        std::vector<std::string> notebooks;
    };
    // The expected notebooks show what pass 1 planned. "Ann Bell" is listed although her only note
    // is lost, because pass 1 read its title; she is absent where the title itself is broken. In
    // the last case the blank title belongs to no patient, so the catch-all "export" appears.
    std::vector<Case> const cases = {
        { "pass 1 reads the broken note", later.substr(0, head_end) + broken_content + later.substr(head_end), "Regular Patient: Ann Bell",
            "pass2", "note 'Regular Patient: Ann Bell': ", { "Ann Bell", "DUNN, Carl 4411", "Dora Ek" } },
        // Pass 1 met it first and has the one entry.
        { "neither pass reads it", later.substr(0, head_end) + broken_title + later.substr(head_end), "note 1 of 4", "pass1",
            "note 1 of 4: ", { "DUNN, Carl 4411", "Dora Ek" } },
        { "broken in the middle", first.substr(0, first.rfind("</en-export>")) + broken_content + later.substr(head_end),
            "Regular Patient: Ann Bell", "pass2", "note 'Regular Patient: Ann Bell': ", { "Ann Bell", "DUNN, Carl 4411", "Dora Ek" } },
        { "no title to name it by", first.substr(0, first.rfind("</en-export>")) + broken_untitled + later.substr(head_end),
            "note 2 of 5", "pass2", "note 2 of 5: ", { "export", "DUNN, Carl 4411", "Dora Ek" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database. Without this the second case would meet the dockets of the
        // first and get names such as "Dora Ek (2)". The rows that refer to notes go before the
        // notes.
        exec("DELETE FROM attachments; DELETE FROM note_tags; DELETE FROM notes; DELETE FROM notebooks;");
        auto result = import(c.xml, "export.enex");
        ASSERT_TRUE(result) << result.error().message();
        // The two cases that begin with the extra Dora Ek note store 4 of 5 notes, the others 3 of
        // 4.
        EXPECT_EQ(result->notes_imported, c.name == "broken in the middle" || c.name == "no title to name it by" ? 4u : 3u);
        EXPECT_EQ(result->attachments_imported, 1u);
        // Even where both passes meet the same break there must be exactly one entry.
        ASSERT_EQ(result->error_details.size(), 1u) << to_json_text(*result);
        auto const& entry = result->error_details.back();
        EXPECT_EQ(entry.title, c.entry_title);
        EXPECT_EQ(entry.phase, c.phase);
        EXPECT_TRUE(entry.message.starts_with("xml parse: mismatched end tag")) << entry.message;
        EXPECT_EQ(result->errors.back(), c.error + entry.message);
        std::vector<std::string> names;
        for (auto const& notebook : result->notebooks)
            names.push_back(notebook.notebook_name);
        // Dockets are sorted by bytes, where capitals come before small letters: "DUNN, Carl 4411"
        // stands before "Dora Ek".
        EXPECT_EQ(names, c.notebooks);
        // Carl Dunn's visit and master-like note share his docket; the
        // master is the imported one.
        EXPECT_EQ(query_count("SELECT COUNT(*) FROM notes n JOIN notebooks d ON d.id = n.notebook_id "
                              "WHERE d.name = 'DUNN, Carl 4411' AND n.title IN ('New Patient: Carl Dunn', 'DUNN, Carl 4411') "
                              "AND d.master_note_id = (SELECT id FROM notes WHERE title = 'DUNN, Carl 4411')"),
            2);
    }
    // Deleting the rows leaves the files alone, but each round stores the same scan under the same
    // hash, so four imports still make one file.
    EXPECT_EQ(files_in(data_dir() / "media"), 1u); // no temporary attachment file left
}

TEST_F(EnexImportTest, ANoteOverTheTextBoundIsOneErrorEntry)
{
    std::string xml = enex_document({ { .title = "New Patient: Carl Dunn" } });
    // Room for the large text up front, so that appending it does not copy the string again.
    xml.reserve(xml.size() + enex::max_note_text_bytes + 1024);
    // The closing tag and what follows it are taken off and put back after the added notes, so the
    // document stays well formed and size is the only reason to refuse.
    auto const tail = xml.substr(xml.rfind("</en-export>"));
    xml.resize(xml.size() - tail.size());
    xml += "<note><title>Regular Patient: Ann Bell</title><content>";
    // One byte past the bound, the smallest text that must be refused.
    xml.append(enex::max_note_text_bytes + 1, 'x');
    xml += "</content><resource><data>" + base64_of(scan_bytes) + "</data></resource></note>";
    // A normal note after the large one: it has to be stored, so the reader must find its way to
    // the end of the refused note and go on.
    xml += enex_note({ .title = "Pap Smear: Carl Dunn" }) + tail;
    auto result = import(xml, "export.enex");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->notes_imported, 2u);
    EXPECT_EQ(result->attachments_imported, 0u);
    // The title was read before the text grew too long, so the entry names the note by it and not
    // by its position.
    EXPECT_EQ(result->error_details,
        (std::vector<enex_import::UploadEnexErrorEntry> { { "Regular Patient: Ann Bell", "note too large: more than 67108864 bytes of text", "pass2" } }));
    // The refused note had a valid attachment behind its text; neither a blob nor a temporary file
    // of it may remain.
    EXPECT_EQ(files_in(data_dir() / "media"), 0u);
}

// Resident bytes of this process now.
std::size_t resident_bytes()
{
    // The first two fields of statm are the total and the resident size, both counted in pages,
    // hence the multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(EnexImportTest, ALargeAttachmentIsStreamedToItsBlob)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    // What one import may add to the process, whatever the attachment's size.
    constexpr std::size_t growth_bound = 64u << 20;
    // Four times the growth allowed, so holding the decoded attachment in memory even once would
    // go past the bound.
    constexpr std::size_t attachment_bytes = 256u << 20;
    // 85 blocks of 3 MiB make 255 MiB and a last block of 1 MiB remains. Only that one, whose size
    // is not a multiple of 3, ends in padding, so the joined pieces form one valid base64 text.
    constexpr std::size_t block_bytes = 3u << 20; // a multiple of 3: its base64 has no padding

    auto const path = data_dir() / "large.enex";
    std::string sha256;
    {
        // Written block by block, so the test itself never holds the attachment as a whole. The
        // inner scope closes the stream, and with it flushes the file, before the import opens it.
        std::ofstream out(path, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export><note><title>Regular Patient: Ann Bell</title>"
               "<content><![CDATA[<en-note>Ultrasound attached.</en-note>]]></content><resource><data encoding=\"base64\">";
        // The expected hash is computed along with the writing, since there is no complete string
        // to hash afterwards; the deleter frees the context.
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
        std::string block(block_bytes, '\0');
        std::uint32_t state = 12345;
        for (std::size_t written = 0; written < attachment_bytes;) {
            block.resize(std::min(block_bytes, attachment_bytes - written));
            for (char& byte : block) {
                // A fixed start value gives the same bytes in each run. The arithmetic wraps at 32
                // bits, and the top byte is used because the low bits of such a generator repeat
                // after short periods.
                state = state * 1664525u + 1013904223u;
                byte = static_cast<char>(state >> 24);
            }
            EVP_DigestUpdate(digest.get(), block.data(), block.size());
            out << wrapped_base64_of(block);
            written += block.size();
        }
        std::array<unsigned char, EVP_MAX_MD_SIZE> bytes {};
        unsigned length = 0;
        EVP_DigestFinal_ex(digest.get(), bytes.data(), &length);
        sha256 = hex_lower(std::string_view(reinterpret_cast<char const*>(bytes.data()), length));
        out << "</data><mime>application/pdf</mime></resource></note></en-export>\n";
    }

    std::size_t const before = resident_bytes();
    // Starts at the reading taken before the import and is only ever raised, so the unsigned
    // subtraction further down cannot wrap around.
    std::atomic<std::size_t> peak = before;
    std::atomic<bool> done = false;
    // The system file gives the size at one moment, not its maximum, so a second thread keeps
    // reading while the import runs. It is the sole writer of the peak, which is why a separate
    // load and store are enough.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    enex_import::EnexImportRequest request { path, admin.id, std::string("large.enex"), std::nullopt, std::nullopt };
    auto result = enex_import::run_enex_import(state(), request);
    // The thread is stopped and joined before the first assertion. A failing ASSERT returns from
    // the test, and destroying a thread that was not joined would end the whole process.
    done = true;
    sampler.join();

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->attachments_imported, 1u);
    EXPECT_TRUE(result->errors.empty());
    EXPECT_LT(peak - before, growth_bound) << "grew by " << (peak - before) / 1024 << " KiB";
    RecordProperty("peak_growth_kib", static_cast<int>((peak - before) / 1024));
    // Size and name together check the content: the file is looked up under the hash computed
    // while writing.
    EXPECT_EQ(fs::file_size(data_dir() / "media" / sha256), attachment_bytes);
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM attachments WHERE hash = '" + sha256 + "' AND size_bytes = " + std::to_string(attachment_bytes)), 1);
    EXPECT_EQ(files_in(data_dir() / "media"), 1u);
}

TEST_F(EnexImportTest, NoParseableNoteIsARefusalThatWritesNothing)
{
    // A valid export without notes, one that breaks off inside its first title, and text that is
    // no XML give the same refusal: what counts is that no note could be read.
    for (auto const& xml : { enex_document({}), std::string("<en-export><note><title>cut"), std::string("not xml at all") }) {
        auto result = import(xml, "x.enex");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "bad request: ENEX contained zero parseable notes");
    }
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM notebooks"), 0);
    // Even the start entries are missing, so the refusal comes before the import begins to write
    // notebooks or its audit trail.
    EXPECT_EQ(query_count("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'enex.%'"), 0);

    // The path leads to no file. The message must carry the bare file name, and what follows it is
    // left open because the system words that part.
    enex_import::EnexImportRequest missing { data_dir() / "gone.enex", admin.id, std::nullopt, std::nullopt, std::nullopt };
    auto result = enex_import::run_enex_import(state(), missing);
    ASSERT_FALSE(result);
    // The spool's own name: the server's paths stay out of what clients hear.
    EXPECT_TRUE(result.error().message().starts_with("bad request: open uploaded ENEX at gone.enex for pass 1: "))
        << result.error().message();
}

TEST_F(EnexImportTest, TheJobFollowsTheImportAndEndsWithIt)
{
    exec(refuse_trigger);
    auto xml = enex_document(clinic_export());
    auto path = write_export(xml);
    // The job has to exist under the id that the request carries before the import starts
    // reporting to it.
    state().import_jobs->create("job-1");
    enex_import::EnexImportRequest request { path, admin.id, std::string("c.enex"), std::nullopt, std::string("job-1") };
    // Runs the task in this thread, so the job has reached its final state when the call returns
    // and can be read without waiting.
    auto result = jobs::run_import_job_here(state().import_jobs.get(), request.job_id, [&] { return enex_import::run_enex_import(state(), request); });
    ASSERT_TRUE(result);
    auto job = state().import_jobs->snapshot("job-1");
    ASSERT_TRUE(job);
    // A refused note does not make the job fail: it completes, with the error counted and listed.
    EXPECT_EQ(job->phase, jobs::ImportPhase::complete());
    EXPECT_EQ(job->error_count, 1u);
    EXPECT_EQ(job->recent_errors, std::vector<std::string> { "note 'Regular Patient: Ann Bell': database error: refused by test" });
    // The job keeps the same record that the caller got, so a client that follows the job learns
    // no less than the reply says.
    EXPECT_EQ(job->summary, *result);

    // A task that dies still ends its job, with the reply's text.
    state().import_jobs->create("job-2");
    // The exception does not escape the runner: it comes back as an error result, and the job's
    // final phase carries the same text, prefix included.
    auto died = jobs::run_import_job_here(state().import_jobs.get(), std::string("job-2"),
        []() -> Result<enex_import::UploadEnexResponse> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().message(), "internal: import task: boom");
    EXPECT_EQ(state().import_jobs->snapshot("job-2")->phase, jobs::ImportPhase::failed("internal: import task: boom"));
}

// One row of the naming rules: the two optional inputs and the name the catch-all should get.
struct TargetNameCase {
    std::optional<std::string> notebook_name;
    std::optional<std::string> file_name;
    std::string expected;
};

TEST(EnexImportTargetName, FollowsNotebookNameThenFileStemThenDefault)
{
    // Blank counts as absent after trimming. Both kinds of slash separate folders, and only the
    // last extension goes: "old.notes.enex" gives "old.notes". A leading dot starts no extension,
    // so ".enex" stays whole, whereas " .x" has a stem of one space, which is blank and leads to
    // the default.
    std::vector<TargetNameCase> const cases = {
        { "  Clinic A  ", "b.enex", "Clinic A" },
        { "   ", " My Export .enex", "My Export" },
        { std::nullopt, "C:\\exports\\old.notes.enex", "old.notes" },
        { std::nullopt, "dir/.enex", ".enex" },
        { std::nullopt, "dir/", "Imported ENEX" },
        { std::nullopt, " .x", "Imported ENEX" },
        { std::nullopt, std::nullopt, "Imported ENEX" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(enex_import::import_target_name(c.notebook_name, c.file_name), c.expected) << c.file_name.value_or("(none)");
}

} // namespace
} // namespace velmora
