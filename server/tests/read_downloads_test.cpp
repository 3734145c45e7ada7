// Attachment downloads by id and by hash: header order, the hash form check,
// file-name cleaning, missing blobs and where stored paths may point.

#include "routes/api_read.hpp"
#include "routes/api_read/attachments.hpp"
#include "test_support/content_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;
using test::header_list;
using Headers = std::vector<std::pair<std::string, std::string>>;

// These close the expected header list of a download. Their position counts, because the lists are
// compared as vectors, and their values must match exactly; the spelling of the names does not
// matter once lowered has run.
Headers const cors_headers = {
    { "Access-Control-Allow-Origin", "*" },
    { "Access-Control-Expose-Headers", "*" },
    { "Vary", "origin, access-control-request-method, access-control-request-headers" },
};
// Expected between the file's own headers and the CORS ones. nosniff keeps a browser from guessing
// another type, and sandbox restricts what a stored document can do when opened directly.
Headers const safety_headers = { { "x-content-type-options", "nosniff" }, { "content-security-policy", "sandbox" } };

// Appends the lists in the order given, without sorting or dropping duplicates, so the order of
// the arguments is the header order being asserted.
Headers concat(std::initializer_list<Headers> parts)
{
    Headers all;
    for (auto const& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Header names compared without regard to case, values exactly.
Headers lowered(Headers headers)
{
    // Works on the by-value parameter, so the caller's list is untouched. The lambda takes
    // unsigned char because std::tolower is undefined for negative char values.
    for (auto& [name, value] : headers)
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return headers;
}

// The signed-in doctor owns the notebook, so for files on this note access is not what a 404 is
// about; tests that need a hidden file create a second doctor.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clinic.serve(api_read_router());
        doctor = clinic.add_user({ .role = Role::Doctor });
        token = clinic.sign_in(doctor);
        notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
        note = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = doctor.id });
    }

    ContentFixture clinic;
    AuthUser doctor;
    std::string token;
    std::int64_t notebook = 0;
    std::string note;
};

TEST_F(DownloadTest, HeadersComeInTheirFixedOrder)
{
    // PNGDATA is 7 bytes long, which is the content-length of "7" expected below.
    auto file = clinic.add_attachment({ .note_id = note, .bytes = "PNGDATA", .filename = "scan.png", .mime_type = "image/png" });
    auto by_id = clinic.get("/api/attachments/" + std::to_string(file.id), token);
    ASSERT_EQ(by_id.status_code(), 200u) << by_id.body;
    EXPECT_EQ(by_id.body, "PNGDATA");
    // Comparing whole vectors makes a missing, extra, repeated or swapped header fail, not just a
    // wrong value.
    EXPECT_EQ(lowered(header_list(by_id)),
        lowered(concat({ { { "content-type", "image/png" }, { "content-length", "7" }, { "content-disposition", "inline; filename=\"scan.png\"" } },
            safety_headers, cors_headers })));

    auto by_hash = clinic.get("/api/attachments/by-hash/" + file.hash, token);
    ASSERT_EQ(by_hash.status_code(), 200u) << by_hash.body;
    EXPECT_EQ(by_hash.body, "PNGDATA");
    // The by-hash reply differs by one header, cache-control, placed after content-length. A hash
    // names fixed content, so the reply may be cached for 31536000 seconds (365 days) as
    // immutable; private keeps it out of shared caches.
    EXPECT_EQ(lowered(header_list(by_hash)),
        lowered(concat({ { { "content-type", "image/png" }, { "content-length", "7" }, { "cache-control", "private, max-age=31536000, immutable" },
                             { "content-disposition", "inline; filename=\"scan.png\"" } },
            safety_headers, cors_headers })));

    // HEAD reaches the same handler and carries the same headers.
    auto head = clinic.request(http::verb::head, "/api/attachments/" + std::to_string(file.id), token);
    EXPECT_EQ(header_list(head), header_list(by_id));
}

TEST_F(DownloadTest, StoredValuesShapeTheHeaders)
{
    // An empty disposition means the header must be absent, not blank. A null served_type means
    // the stored MIME type is expected back unchanged.
    struct Case {
        char const* name;
        std::optional<std::string> filename;
        std::string mime_type;
        std::string bytes;
        unsigned status;
        std::optional<std::string> disposition; // expected content-disposition, if any
        char const* served_type = nullptr;       // content-type sent, when not the stored one
    };
    // The control-byte name is split into two literals because a hex escape swallows following hex
    // digits: \x7f directly before d would be read as one escape. After CR, LF, tab, 0x01, 0x1f
    // and 0x7f are removed, "abcd.txt" remains.
    Case const cases[] = {
        { "no file name, no disposition", std::nullopt, "application/pdf", "%PDF", 200, std::nullopt },
        { "quote and backslash removed", "re\"port\\ 1.pdf", "application/pdf", "x", 200, "inline; filename=\"report 1.pdf\"" },
        { "control bytes removed", std::string("a\r\nb\tc\x01\x1f\x7f" "d.txt"), "text/plain", "x", 200, "inline; filename=\"abcd.txt\"" },
        { "non-ASCII passes as UTF-8", "Röntgen 胸部.jpg", "image/jpeg", "x", 200, "inline; filename=\"Röntgen 胸部.jpg\"" },
        { "empty file", "empty.txt", "text/plain", "", 200, "inline; filename=\"empty.txt\"" },
        // Stored before uploads checked it: served as plain bytes, never a 500.
        { "stored MIME type that cannot be a header", "x.bin", "text/plain\x01", "x", 200, "inline; filename=\"x.bin\"",
            "application/octet-stream" },
        { "stored MIME type with a line break", std::nullopt, "text/html\r\nX-Injected: 1", "x", 200, std::nullopt, "application/octet-stream" },
    };
    for (auto const& c : cases) {
        // The hash is taken from the case name instead of the bytes, so the five rows that store
        // the single byte x still get different hashes.
        auto file = clinic.add_attachment({ .note_id = note, .bytes = c.bytes, .filename = c.filename, .mime_type = c.mime_type,
            .hash = test::sha256_hex(c.name) });
        auto reply = clinic.get("/api/attachments/" + std::to_string(file.id), token);
        ASSERT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        if (c.status != 200) {
            EXPECT_EQ(reply.body, R"({"error":"internal: failed to parse header value","code":"internal"})") << c.name;
            continue;
        }
        EXPECT_EQ(reply.body, c.bytes) << c.name;
        // The empty file must still send a content-length, of "0".
        EXPECT_EQ(reply.headers[http::field::content_length], std::to_string(c.bytes.size())) << c.name;
        EXPECT_EQ(reply.headers[http::field::content_type], c.served_type ? c.served_type : c.mime_type) << c.name;
        // Looked up with find because Beast's operator[] returns an empty string for an absent
        // field, which would make a missing header look like a blank one.
        auto disposition = reply.headers.find(http::field::content_disposition);
        if (c.disposition) {
            // Fatal, since the next check dereferences the iterator.
            ASSERT_NE(disposition, reply.headers.end()) << c.name;
            EXPECT_EQ(disposition->value(), *c.disposition) << c.name;
        } else {
            EXPECT_EQ(disposition, reply.headers.end()) << c.name;
        }
    }
}

TEST_F(DownloadTest, SanitizeDownloadFilenameDropsOnlyBreakingBytes)
{
    using api_read::sanitize_download_filename;
    EXPECT_EQ(sanitize_download_filename("plain name (1).pdf"), "plain name (1).pdf");
    // A name made up entirely of dropped bytes becomes an empty string; no substitute name is put
    // in.
    EXPECT_EQ(sanitize_download_filename("\"\\\r\n"), "");
    // The explicit length 3 carries the NUL into the string. Built from the bare literal, it would
    // end after "a" and the case would test nothing.
    EXPECT_EQ(sanitize_download_filename(std::string("a\0b", 3)), "ab");
    // Semicolon, equals sign and percent are harmless inside the quoted value and stay. The
    // percent sequence is not decoded, and the bytes of the umlaut pass through.
    EXPECT_EQ(sanitize_download_filename("ä;b=c%20"), "ä;b=c%20");
}

TEST_F(DownloadTest, HashFormIsCheckedBeforeAnyLookup)
{
    // Without the attachments table every lookup fails with 500, so a 404
    // proves that the form check answered first.
    clinic.exec("DROP TABLE attachments");
    struct Case {
        std::string hash;
        bool passes_form_check;
    };
    // The accepted form is 8 to 128 hex digits in either case. The pairs 7/8 and 128/129 pin both
    // ends; "abcdefg1" has a valid length but contains g, and the hyphen and the accented letter
    // fail for the same reason.
    Case const cases[] = {
        { std::string(7, 'a'), false },
        { std::string(8, 'a'), true },
        { std::string(128, 'F'), true },
        { std::string(129, 'a'), false },
        { "abcdefg1", false },
        { "ABCDEF12", true },
        { "abcd-ef12", false },
        { "%C3%A9abcdef12", false },
    };
    for (auto const& c : cases) {
        auto reply = clinic.get("/api/attachments/by-hash/" + c.hash, token);
        // 500 means that the request got past the form check and reached the dropped table.
        EXPECT_EQ(reply.status_code(), c.passes_form_check ? 500u : 404u) << c.hash;
        if (!c.passes_form_check) {
            // The error repeats the path value after percent-decoding: %C3%A9 is the UTF-8
            // encoding of é.
            auto shown = c.hash == "%C3%A9abcdef12" ? std::string("éabcdef12") : c.hash;
            EXPECT_EQ(body_json(reply)["error"], "not found: attachment hash " + shown);
        }
    }
}

TEST_F(DownloadTest, HashLookupIsExactAndPicksTheFirstReadableRow)
{
    // A second doctor owns the other notebook, so the signed-in doctor has neither ownership nor a
    // grant there.
    auto other = clinic.add_user({ .role = Role::Doctor });
    auto hidden_notebook = clinic.add_notebook({ .owner_user_id = other.id });
    auto hidden_note = clinic.add_note({ .notebook_id = hidden_notebook });
    // The same content on a note the caller cannot see (first) and one they can.
    auto hidden = clinic.add_attachment({ .note_id = hidden_note, .bytes = "shared", .filename = "hidden.txt", .mime_type = "text/csv" });
    // The bytes are equal, so the file name and MIME type are what reveal which row was served.
    // Taking the first row without an access check would show hidden.txt as text/csv, or refuse a
    // caller who has a readable copy.
    clinic.add_attachment({ .note_id = note, .bytes = "shared", .filename = "mine.txt", .mime_type = "text/plain" });

    auto reply = clinic.get("/api/attachments/by-hash/" + hidden.hash, token);
    ASSERT_EQ(reply.status_code(), 200u);
    EXPECT_EQ(reply.headers[http::field::content_type], "text/plain");
    EXPECT_EQ(reply.headers[http::field::content_disposition], "inline; filename=\"mine.txt\"");

    std::string upper = hidden.hash;
    // Upper-case digits pass the form check, so the 404 below comes from the lookup, which
    // compares case-sensitively and does not fold the hash first.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    auto upper_reply = clinic.get("/api/attachments/by-hash/" + upper, token);
    EXPECT_EQ(upper_reply.status_code(), 404u);
    EXPECT_EQ(body_json(upper_reply)["error"], "not found: attachment hash " + upper);
}

TEST_F(DownloadTest, MissingBlobIsNotFoundWithItsOwnText)
{
    // Creates the database row without a file on disk, so the access check succeeds and the
    // failure comes when the content is read.
    auto file = clinic.add_attachment({ .note_id = note, .bytes = "gone", .write_blob = false });
    auto by_id = clinic.get("/api/attachments/" + std::to_string(file.id), token);
    EXPECT_EQ(by_id.status_code(), 404u);
    // The trailing " body" separates this from a missing or hidden row: for id 5 the text is
    // "attachment 5 body" here and "attachment 5" there.
    EXPECT_EQ(by_id.body, R"({"error":"not found: attachment )" + std::to_string(file.id) + R"( body","code":"not_found"})");
    auto by_hash = clinic.get("/api/attachments/by-hash/" + file.hash, token);
    EXPECT_EQ(by_hash.status_code(), 404u);
    EXPECT_EQ(by_hash.body, R"({"error":"not found: attachment hash )" + file.hash + R"( body","code":"not_found"})");
}

TEST_F(DownloadTest, StoredPathsStayInsideTheMediaFolder)
{
    auto media = clinic.data_dir() / "media";
    auto outside = clinic.data_dir() / "outside.txt";
    {
        // Each temporary stream closes at the end of its statement, so the content is on disk
        // before a request reads it. The folder has to be created before inner.bin, because
        // ofstream does not create directories.
        std::ofstream(outside) << "secret";
        std::filesystem::create_directories(media / "sub");
        std::ofstream(media / "sub" / "inner.bin") << "inner";
    }
    struct Case {
        char const* name;
        std::string rel_path;
        unsigned status;
        std::string body;
    };
    // What counts is where a path ends up, not how it is written: "sub/../sub/inner.bin" resolves
    // to sub/inner.bin and is served, and an absolute path is accepted when it lies inside media.
    // A folder is refused although it is inside.
    Case const cases[] = {
        { "bare name", "sub/inner.bin", 200, "inner" },
        { "absolute inside media", (media / "sub" / "inner.bin").string(), 200, "inner" },
        { "climbs and comes back", "sub/../sub/inner.bin", 200, "inner" },
        { "climbs out", "../outside.txt", 404, "" },
        { "absolute outside", outside.string(), 404, "" },
        { "absolute climbing out", (media / ".." / "outside.txt").string(), 404, "" },
        { "database file", "../server.db", 404, "" },
        { "the folder itself", "", 404, "" },
        { "a folder inside", "sub", 404, "" },
    };
    for (auto const& c : cases) {
        // The row records the size (and hash) of what it names.
        auto file = clinic.add_attachment({ .note_id = note, .bytes = c.body, .rel_path = c.rel_path, .write_blob = false });
        auto reply = clinic.get("/api/attachments/" + std::to_string(file.id), token);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body) << c.name;
        } else {
            // A refused path gives the same text as a missing blob, so the reply does not tell
            // whether anything exists at that place.
            EXPECT_EQ(body_json(reply)["error"], "not found: attachment " + std::to_string(file.id) + " body") << c.name;
        }
    }
}

TEST_F(DownloadTest, DeletedNotesKeepServingTheirFiles)
{
    // Deletion here is a flag on the note, which stays in the doctor's notebook, so both download
    // routes must still find its attachment and allow access.
    auto deleted = clinic.add_note({ .notebook_id = notebook, .is_deleted = true });
    auto file = clinic.add_attachment({ .note_id = deleted, .bytes = "kept" });
    EXPECT_EQ(clinic.get("/api/attachments/" + std::to_string(file.id), token).body, "kept");
    EXPECT_EQ(clinic.get("/api/attachments/by-hash/" + file.hash, token).body, "kept");
}

} // namespace
} // namespace velmora
