// Attachment upload and deletion and docket deletion through the real
// request layers: the blob reference rule, refusals before the body, and
// what a docket takes with it.

#include "store/attachment_writes.hpp"
#include "test_support/content_fixture.hpp"
#include "test_support/write_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
namespace fs = std::filesystem;

// The boundary must match the delimiters that form() writes.
constexpr std::string_view form_type = "multipart/form-data; boundary=XyZ";

// One part of a hand-made form body.
struct Part {
    std::string headers; // header lines, each ending in CRLF
    std::string bytes;
};

// Joins the parts as multipart text: a delimiter line, the headers, an empty line, the bytes and a
// CRLF that belongs to the next delimiter. The bytes go in as they are, so they must not hold the
// delimiter themselves. With no parts the result is the closing delimiter alone.
std::string form(std::vector<Part> const& parts)
{
    std::string body;
    for (auto const& part : parts)
        body += "--XyZ\r\n" + part.headers + "\r\n" + part.bytes + "\r\n";
    return body + "--XyZ--\r\n";
}

// The file name and type are pasted in without escaping. A caller who wants a quote in the name
// must pass it already escaped, and can use the same freedom to send odd bytes.
Part file_part(std::string bytes, std::string filename = "scan.png", std::string type = "image/png")
{
    return { "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\"\r\nContent-Type: " + type + "\r\n",
        std::move(bytes) };
}

// Sets up one docket with one note and three callers of the same role, so that what they may do
// differs by ownership and grants alone: `doctor` owns the docket, `reader` has a read grant, and
// `stranger` has nothing. The helpers send requests as one of them and then look at the database
// and the media folder directly, so a test checks what was stored and not just what the reply
// claims.
class WriteAttachmentsTest : public test::WriteRoutesTest {
protected:
    void SetUp() override
    {
        // Goes first, since the rest of the set-up works through `clinic`.
        WriteRoutesTest::SetUp();
        doctor = clinic.add_user({ .role = Role::Doctor });
        reader = clinic.add_user({ .role = Role::Doctor });
        stranger = clinic.add_user({ .role = Role::Doctor });
        doctor_token = clinic.sign_in(doctor);
        reader_token = clinic.sign_in(reader);
        stranger_token = clinic.sign_in(stranger);
        notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
        clinic.grant_notebook(notebook, reader, "read");
        note = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id });
    }

    // The body is sent exactly as given, so a test can pass a broken form or a type that does not
    // fit it.
    Reply upload(std::string const& note_id, std::string const& token, std::string body, std::string_view type = form_type)
    {
        return clinic.request_with_body(http::verb::post, "/api/notes/" + note_id + "/attachments", token, std::string(type), std::move(body));
    }
    Reply remove(std::string target, std::string const& token) { return clinic.request(http::verb::delete_, std::move(target), token); }
    // Gives the first column of the first row, so the query must return a row with an integer
    // there. The database is held until the function returns.
    std::int64_t count(std::string const& sql)
    {
        auto db = clinic.lock();
        auto statement = test::must(db->prepare(sql));
        test::must(statement.step());
        return test::must(statement.integer(0));
    }
    // A blob's file name is the SHA-256 of its content in hex, with no extension, so the bytes
    // alone are enough to find it.
    bool blob_exists(std::string const& bytes) { return fs::exists(clinic.data_dir() / "media" / test::sha256_hex(bytes)); }
    // The folder must exist, or the iterator throws. The order of the names is unspecified, so
    // compare the whole list just when one name is expected.
    std::vector<std::string> media_names()
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(clinic.data_dir() / "media"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    AuthUser doctor, reader, stranger;
    std::string doctor_token, reader_token, stranger_token;
    std::int64_t notebook = 0;
    std::string note;
};

TEST_F(WriteAttachmentsTest, UploadStoresRowBlobAndAudit)
{
    // The quote inside the quoted file name comes escaped, as clients send it.
    auto reply = upload(note, doctor_token, form({ file_part("hello", "x\\\"y.png") }));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto hash = test::sha256_hex("hello");
    auto json = body_json(reply);
    // The row id is taken from the reply and put into the expected text, so the test does not
    // depend on how ids are numbered.
    auto id = json["id"].get<std::int64_t>();
    // Compares the raw body, which fixes the order of the keys and the escaping as well as the
    // values. The doubled braces are fmt's way to write a literal one.
    EXPECT_EQ(reply.body,
        fmt::format(R"({{"id":{},"note_id":"{}","filename":"x\"y.png","mime_type":"image/png","size_bytes":5,"hash":"{}","url":"/api/attachments/{}"}})",
            id, note, hash, id));
    EXPECT_EQ(media_names(), std::vector<std::string> { hash }); // no temporary file left
    // The details hold the file name in quoted form, with its inner quote escaped by a backslash,
    // followed by the byte count: "hello" gives size=5.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM audit_log WHERE action = 'attachment.upload' AND note_id = '{}' AND notebook_id = {} "
                                "AND details = 'filename=Some(\"x\\\"y.png\") size=5'", note, notebook)), 1);
    // The download route reads what was stored.
    EXPECT_EQ(clinic.get("/api/attachments/" + std::to_string(id), doctor_token).body, "hello");
}

TEST_F(WriteAttachmentsTest, FormsAsSent)
{
    struct Case {
        char const* name;
        std::string body;
        std::string_view content_type;
        unsigned status;
        std::string reply_part; // a piece of the reply body
    };
    // A file part without a file name; the case that uses it adds bytes but no closing delimiter.
    std::string const nameless = "Content-Disposition: form-data; name=\"file\"\r\n";
    // Field names match by exact case, so "File" is passed over like any other field, and an empty
    // file gets the same answer as a missing one. Only a second 'file' part is named as such. The
    // last two cases differ in how far reading gets: one breaks off inside a field, the other
    // never finds a delimiter.
    Case const cases[] = {
        { "no file part", form({ { "Content-Disposition: form-data; name=\"note\"\r\n", "text" } }), form_type, 400,
            "bad request: expected multipart field 'file' with binary content" },
        { "other spellings skipped", form({ { "Content-Disposition: form-data; name=\"File\"\r\n", "a" }, { "Content-Disposition: form-data; name=\"upload\"\r\n", "b" } }),
            form_type, 400, "expected multipart field 'file'" },
        { "empty file", form({ file_part("") }), form_type, 400, "expected multipart field 'file'" },
        { "text part first, then two files", form({ { "Content-Disposition: form-data; name=\"title\"\r\n", "t" }, file_part("first"), file_part("second") }),
            form_type, 400, "the form has more than one 'file' part; send one file per upload" },
        { "unquoted name, no type, no file name", form({ { "Content-Disposition: form-data; name=file\r\n", "abc" } }), form_type, 200,
            R"("filename":null,"mime_type":"application/octet-stream","size_bytes":3)" },
        { "non-ASCII file name kept", form({ file_part("z", "Befund \xc3\xa4rztlich.pdf", "application/pdf") }), form_type, 200,
            "\"filename\":\"Befund \xc3\xa4rztlich.pdf\"" },
        { "type with a control byte stored as none", form({ file_part("abc", "n.txt", "text/plain\x01") }), form_type, 200,
            R"("mime_type":"application/octet-stream")" },
        { "boundary missing", form({ file_part("a") }), "multipart/form-data", 400, "Invalid `boundary` for `multipart/form-data` request" },
        { "not a form", "abc", "application/octet-stream", 400, "Invalid `boundary`" },
        { "unterminated form", "--XyZ\r\n" + nameless + "\r\nabc", form_type, 400, "bad request: read field: unexpected end of form" },
        { "no delimiter at all", "garbage", form_type, 400, "bad request: multipart: unexpected end of form" },
    };
    for (auto const& c : cases) {
        auto reply = upload(note, doctor_token, c.body, c.content_type);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        // Looks for a piece of the reply, because the successful ones also carry an id and a hash
        // that are not fixed in the table.
        EXPECT_NE(reply.body.find(c.reply_part), std::string::npos) << c.name << ": " << reply.body;
    }
    // Refusals leave no temporary files behind.
    for (auto const& name : media_names())
        EXPECT_NE(name.rfind(".tmp-", 0), 0u) << name;
}

TEST_F(WriteAttachmentsTest, AnAttachmentWhoseTypeCannotBeAHeaderStaysDownloadable)
{
    // The 0x01 byte in the type cannot go into a response header, so a reply that repeated the
    // sent type could not be built.
    auto reply = upload(note, doctor_token, form({ file_part("bytes", "n.txt", "text/plain\x01") }), form_type);
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    // Follows the url the upload returned, which checks that link together with the download.
    auto download = clinic.get(body_json(reply)["url"].get<std::string>(), doctor_token);
    EXPECT_EQ(download.status_code(), 200u) << download.body;
    EXPECT_EQ(download.headers[http::field::content_type], "application/octet-stream");
    EXPECT_EQ(download.body, "bytes");
}

TEST_F(WriteAttachmentsTest, UploadRefusalsByAccess)
{
    auto deleted = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id });
    // Deleted softly: the row stays and just the flag is set, so the upload has to look at the
    // flag to refuse.
    clinic.exec("UPDATE notes SET is_deleted = 1 WHERE id = '" + deleted + "'");
    struct Case {
        char const* name;
        std::string note_id;
        std::string token;
        unsigned status;
        std::string error;
    };
    // A caller who can see the note but not write gets 403. One without access gets the same 404
    // text as for a missing note, so the reply does not tell that the note exists.
    Case const cases[] = {
        { "read-only", note, reader_token, 403, "forbidden: read-only access to note " + note },
        { "no access", note, stranger_token, 404, "not found: note " + note },
        { "soft-deleted", deleted, doctor_token, 404, "not found: note " + deleted },
        { "missing", "nope", doctor_token, 404, "not found: note nope" },
    };
    for (auto const& c : cases) {
        // A body that is not even a form: the refusal comes before any byte is read.
        auto reply = upload(c.note_id, c.token, "--XyZ\r\nbroken");
        EXPECT_EQ(reply.status_code(), c.status) << c.name;
        EXPECT_EQ(body_json(reply)["error"], c.error) << c.name;
    }
    // Counts the whole table, so a row left by any of the refused uploads would show.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 0);
}

TEST_F(WriteAttachmentsTest, SameBytesShareOneBlobUntilTheLastRowGoes)
{
    auto other_note = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id });
    auto first = body_json(upload(note, doctor_token, form({ file_part("same") })))["id"].get<std::int64_t>();
    auto second = body_json(upload(other_note, doctor_token, form({ file_part("same") })))["id"].get<std::int64_t>();
    EXPECT_NE(first, second);
    // Both rows store the bare hash as their path, which is why two notes can point to one file.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE hash = rel_path"), 2);
    EXPECT_EQ(media_names().size(), 1u);

    EXPECT_EQ(remove("/api/attachments/" + std::to_string(first), doctor_token).body, R"({"ok":true})");
    // The second row still refers to these bytes, so deleting the first must leave the file.
    EXPECT_TRUE(blob_exists("same"));
    EXPECT_EQ(remove("/api/attachments/" + std::to_string(second), doctor_token).status_code(), 200u);
    EXPECT_FALSE(blob_exists("same"));
    // With the row gone nothing leads to a note any more, so the error names the attachment,
    // unlike the access refusals, which name the note.
    auto again = remove("/api/attachments/" + std::to_string(second), doctor_token);
    EXPECT_EQ(again.status_code(), 404u);
    EXPECT_EQ(body_json(again)["error"], "not found: attachment " + std::to_string(second));
}

// A file already under the hash is trusted only when it holds those bytes:
// one cut short by a power cut (or written over) would answer every later
// upload of the same content with its own bytes.
TEST_F(WriteAttachmentsTest, ExistingBlobIsCheckedBeforeItIsTrusted)
{
    struct Case {
        std::string name;
        std::string upload;
        std::string present; // what lies under the hash before the upload
    };
    // Size alone cannot settle it: "content six" and "CONTENT SIX" are both 11 bytes, so that case
    // passes just when the content itself is compared. Each case uploads different bytes, so each
    // has its own hash and no case meets a file from an earlier one.
    std::vector<Case> cases {
        { "empty file (cut before any data)", "content one", "" },
        { "cut short", "content two", "content" },
        { "same size, other bytes", "content six", "CONTENT SIX" },
        { "longer", "content ten", "content ten and more" },
        { "the right bytes", "content 100", "content 100" },
    };
    // The files are planted before the first upload, so the test cannot count on the server having
    // made the folder.
    fs::create_directories(clinic.data_dir() / "media");
    for (auto const& c : cases) {
        auto const path = clinic.data_dir() / "media" / test::sha256_hex(c.upload);
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before stat and the upload look at it.
        std::ofstream(path, std::ios::binary) << c.present;
        struct stat before {};
        ::stat(path.c_str(), &before);
        auto reply = upload(note, doctor_token, form({ file_part(c.upload) }));
        ASSERT_EQ(reply.status_code(), 200u) << c.name << ": " << reply.body;
        auto id = body_json(reply)["id"].get<std::int64_t>();
        EXPECT_EQ(clinic.get("/api/attachments/" + std::to_string(id), doctor_token).body, c.upload) << c.name;
        // The inode tells a replaced file from a kept one: a new file moved into place brings its
        // own number, while the old file written over in place would keep it and fail the check
        // for the wrong-content cases.
        struct stat after {};
        ::stat(path.c_str(), &after);
        // A right file is kept as it is, never written again.
        EXPECT_EQ(before.st_ino == after.st_ino, c.present == c.upload) << c.name;
    }
    EXPECT_EQ(media_names().size(), cases.size()); // no temporary file left
}

TEST_F(WriteAttachmentsTest, DeleteRefusalsNameTheNote)
{
    auto attachment = clinic.add_attachment({ .note_id = note, .bytes = "kept" });
    auto target = "/api/attachments/" + std::to_string(attachment.id);
    struct Case {
        std::string token;
        unsigned status;
        std::string error;
    };
    Case const cases[] = {
        { reader_token, 403, "forbidden: read-only access to note " + note },
        { stranger_token, 404, "not found: note " + note },
    };
    for (auto const& c : cases) {
        auto reply = remove(target, c.token);
        EXPECT_EQ(reply.status_code(), c.status);
        EXPECT_EQ(body_json(reply)["error"], c.error);
    }
    // The refused requests must not have touched the file, even though the row and its note were
    // found.
    EXPECT_TRUE(blob_exists("kept"));

    // A soft-deleted note's attachment may still go; a missing blob file is no error.
    clinic.exec("UPDATE notes SET is_deleted = 1 WHERE id = '" + note + "'");
    // Taken away behind the server's back, so the deletion finds a row whose file is already gone.
    fs::remove(clinic.data_dir() / "media" / test::sha256_hex("kept"));
    EXPECT_EQ(remove(target, doctor_token).status_code(), 200u);
    // Exactly one such row: the successful deletion was recorded, and the two refused ones left
    // nothing that matches.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'attachment.delete' AND details IS NULL AND notebook_id = "
                  + std::to_string(notebook)), 1);
}

TEST_F(WriteAttachmentsTest, StoredPathOutsideTheMediaFolderIsNeverRemoved)
{
    // Joining an absolute path to the media folder with std::filesystem gives the absolute path
    // itself, so an unchecked join would lead straight to the database file.
    auto outside = clinic.data_dir() / "server.db";
    auto attachment = clinic.add_attachment({ .note_id = note, .rel_path = outside.string(), .write_blob = false });
    // The request still succeeds; a path outside the folder costs the file removal and not the
    // deletion.
    EXPECT_EQ(remove("/api/attachments/" + std::to_string(attachment.id), doctor_token).status_code(), 200u);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(WriteAttachmentsTest, UploadAuditNamesAsDebugText)
{
    struct Case {
        std::optional<std::string> filename;
        std::string details;
    };
    Case const cases[] = {
        { std::nullopt, "filename=None size=5" },
        { "x\"y.png", R"(filename=Some("x\"y.png") size=5)" },
        { "a\\b\t\r\n" + std::string(1, '\0'), R"(filename=Some("a\\b\t\r\n\0") size=5)" },
        { "cafe\xcc\x81.txt", R"(filename=Some("cafe\u{301}.txt") size=5)" },
        { "nb\xc2\xa0sp\xc2\xad\xe2\x80\x8d\x7f", R"(filename=Some("nb\u{a0}sp\u{ad}\u{200d}\u{7f}") size=5)" },
        { "it's \xc3\xa4 \xe6\x97\xa5", "filename=Some(\"it's \xc3\xa4 \xe6\x97\xa5\") size=5" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(store::upload_audit_details(c.filename, 5), c.details);
}

// ---- docket deletion ----

TEST_F(WriteAttachmentsTest, NotebookDeletionTakesEverythingInIt)
{
    auto other_notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto other_note = clinic.add_note({ .notebook_id = other_notebook, .created_by_user_id = doctor.id });
    auto deleted_note = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id });
    clinic.exec("UPDATE notes SET is_deleted = 1 WHERE id = '" + deleted_note + "'");
    // The two "only here" rows both sit in the docket, one of them on a soft-deleted note, so the
    // last reference goes and the file with it. "shared" is also used by a note in the other
    // docket, so its file has to stay.
    clinic.add_attachment({ .note_id = note, .bytes = "only here" });
    clinic.add_attachment({ .note_id = deleted_note, .bytes = "only here" });
    clinic.add_attachment({ .note_id = note, .bytes = "shared" });
    clinic.add_attachment({ .note_id = other_note, .bytes = "shared" });
    clinic.grant_note(note, stranger, "read");
    // The tag is not owned by the docket: the link in note_tags must go with the note, while the
    // tag itself remains.
    clinic.exec("INSERT INTO tags (name) VALUES ('kept-tag')");
    clinic.exec("INSERT INTO note_tags (note_id, tag_id) SELECT '" + note + "', id FROM tags WHERE name = 'kept-tag'");

    auto reply = remove("/api/notebooks/" + std::to_string(notebook), doctor_token);
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    EXPECT_EQ(reply.body, R"({"ok":true})");
    auto where = std::to_string(notebook);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE notebook_id = " + where), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts"), 1); // the other docket's note
    EXPECT_EQ(count("SELECT COUNT(*) FROM notebook_acl WHERE notebook_id = " + where), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_acl"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name = 'kept-tag'"), 1);
    // Four rows were added and three hung on notes of this docket, which leaves the one on the
    // other docket's note.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 1);
    // The audit row keeps the docket's id although the docket no longer exists, so the deletion
    // can still be traced.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'notebook.delete' AND note_id IS NULL AND details IS NULL AND notebook_id = " + where), 1);
    EXPECT_FALSE(blob_exists("only here"));
    EXPECT_TRUE(blob_exists("shared"));
    // A note also has a Markdown file on disk, named by its id; the soft-deleted note's file must
    // go as well.
    EXPECT_FALSE(fs::exists(clinic.data_dir() / "notes" / (note + ".md")));
    EXPECT_FALSE(fs::exists(clinic.data_dir() / "notes" / (deleted_note + ".md")));
    EXPECT_TRUE(fs::exists(clinic.data_dir() / "notes" / (other_note + ".md")));
}

TEST_F(WriteAttachmentsTest, NotebookDeletionByLevel)
{
    auto writer = clinic.add_user({ .role = Role::Doctor });
    // The role here is a nurse's, so the right to delete can come from the admin grant alone;
    // `admin` below is the reverse, with the role and no grant.
    auto granted_admin = clinic.add_user({ .role = Role::Nurse });
    auto admin = clinic.add_user({ .role = Role::Admin });
    struct Case {
        char const* name;
        AuthUser const* caller;
        unsigned status;
        std::string error;
    };
    // A write grant is not enough to delete, and the caller without access gets 404 as if the
    // docket were not there. The {} is filled with the docket's id in the loop, since that is not
    // known yet.
    Case const cases[] = {
        { "write grant", &writer, 403, "forbidden: only the notebook owner or an admin can delete a notebook" },
        { "read grant", &reader, 403, "forbidden: only the notebook owner or an admin can delete a notebook" },
        { "no access", &stranger, 404, "not found: notebook {}" },
        { "admin grant", &granted_admin, 200, "" },
        { "admin role", &admin, 200, "" },
        { "owner", &doctor, 200, "" },
    };
    for (auto const& c : cases) {
        // A fresh docket for each case, because a successful deletion uses it up. The grants are
        // the same each time, so the caller is what changes.
        auto target_notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
        clinic.grant_notebook(target_notebook, reader, "read");
        clinic.grant_notebook(target_notebook, writer, "write");
        clinic.grant_notebook(target_notebook, granted_admin, "admin");
        auto reply = remove("/api/notebooks/" + std::to_string(target_notebook), clinic.sign_in(*c.caller));
        EXPECT_EQ(reply.status_code(), c.status) << c.name;
        // An empty error marks a case that should succeed, where there is no error field to
        // compare.
        if (!c.error.empty())
            EXPECT_EQ(body_json(reply)["error"], fmt::format(fmt::runtime(c.error), target_notebook)) << c.name;
    }
}

} // namespace
} // namespace velmora
