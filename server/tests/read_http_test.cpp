// The read routes over real HTTP: the server binary started on a data
// directory seeded beforehand, so what the wire carries (header order, HEAD,
// the token in the query, form-decoded queries) is checked end to end.

#include "test_support/content_fixture.hpp"
#include "test_support/server_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::http_get;
using test::http_request;
using test::ServerProcess;

// The ContentFixture is used here just to seed data and sign in; no router is attached to it.
// Requests go through a real port to a separate process that opens the same data directory.
class ReadHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doctor = clinic.add_user({ .role = Role::Doctor });
        token = clinic.sign_in(doctor);
        auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
        note = clinic.add_note({ .notebook_id = notebook, .title = "Chest pain", .body = "Heart attack ruled out; troponin normal.",
            .created_by_user_id = doctor.id });
        // Chosen for the header checks: the stored name loses its quote and its 0x01 byte and is
        // sent as ab.svg, and the content is 27 bytes long. SVG can carry script, which is why
        // nosniff and sandbox matter for it.
        file = clinic.add_attachment({ .note_id = note, .bytes = "<svg onload=alert(1)></svg>", .filename = "a\"b\x01.svg",
            .mime_type = "image/svg+xml" });
        server = ServerProcess::start({ .data_dir = clinic.data_dir() });
    }

    std::vector<std::pair<std::string, std::string>> bearer() const { return { { "authorization", "Bearer " + token } }; }

    // The names of the headers in `wanted`, in the order the response carries them.
    static std::vector<std::string> order_of(test::HttpResponse const& response, std::vector<std::string> const& wanted)
    {
        // Walks the response rather than the wanted list, so the result keeps the wire order. A
        // repeated header appears twice, an absent one is left out, and names must match exactly,
        // in lower case.
        std::vector<std::string> names;
        for (auto const& [name, value] : response.headers) {
            if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
                names.push_back(name);
        }
        return names;
    }

    test::ContentFixture clinic;
    AuthUser doctor;
    std::string token;
    std::string note;
    test::ContentFixture::AddedAttachment file {};
    // Declared after clinic, so it is destroyed first and the server handle is gone before the
    // fixture that provides its data directory.
    std::unique_ptr<ServerProcess> server;
};

TEST_F(ReadHttpTest, DownloadHeadersOnTheWire)
{
    // A filter, not an expected order: headers outside this list, whatever the server adds, are
    // ignored by order_of.
    std::vector<std::string> const ours = { "content-type", "content-length", "cache-control", "content-disposition", "x-content-type-options",
        "content-security-policy", "access-control-allow-origin" };

    auto by_id = http_get(server->port(), "/api/attachments/" + std::to_string(file.id), bearer());
    ASSERT_EQ(by_id.status, 200u) << by_id.body;
    EXPECT_EQ(by_id.body, "<svg onload=alert(1)></svg>");
    EXPECT_EQ(by_id.header("content-disposition"), "inline; filename=\"ab.svg\"");
    EXPECT_EQ(by_id.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(by_id.header("content-security-policy"), "sandbox");
    // Lookup by id must send no cache-control at all; that header belongs to the by-hash route.
    EXPECT_EQ(by_id.header("cache-control"), std::nullopt);
    EXPECT_EQ(order_of(by_id, ours),
        (std::vector<std::string> { "content-type", "content-length", "content-disposition", "x-content-type-options", "content-security-policy",
            "access-control-allow-origin" }));

    // HEAD: the same headers, the file's length, no body.
    auto head = http_request(server->port(), { .method = "HEAD", .target = "/api/attachments/" + std::to_string(file.id), .headers = bearer() });
    EXPECT_EQ(head.status, 200u);
    // HEAD announces the length that GET would send, 27, although its own body is empty.
    EXPECT_EQ(head.header("content-length"), "27");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(order_of(head, ours), order_of(by_id, ours));

    // By hash, with the token in the query as image tags send it.
    auto by_hash = http_get(server->port(), "/api/attachments/by-hash/" + file.hash + "?token=" + token);
    ASSERT_EQ(by_hash.status, 200u) << by_hash.body;
    // The same order as by id, with cache-control in third place.
    EXPECT_EQ(order_of(by_hash, ours),
        (std::vector<std::string> { "content-type", "content-length", "cache-control", "content-disposition", "x-content-type-options",
            "content-security-policy", "access-control-allow-origin" }));
}

TEST_F(ReadHttpTest, NotesAndSearchOverHttp)
{
    // %2B decodes to a plus sign, so the limit arrives as "+5" and is accepted as a number.
    auto recent = http_get(server->port(), "/api/notes/recent?limit=%2B5&sort=title", bearer());
    ASSERT_EQ(recent.status, 200u) << recent.body;
    EXPECT_EQ(recent.header("content-type"), "application/json");
    // The closing brace in the pattern requires total to be the last key of the object.
    EXPECT_NE(recent.body.find("\"total\":1}"), std::string::npos) << recent.body;

    // A raw plus decodes to a blank, so the limit arrives as " 5" and is refused, unlike the
    // escaped form above.
    auto refused = http_get(server->port(), "/api/notes/recent?limit=+5", bearer());
    EXPECT_EQ(refused.status, 400u);
    EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string: ")) << refused.body;

    auto one = http_get(server->port(), "/api/notes/" + note, bearer());
    ASSERT_EQ(one.status, 200u);
    EXPECT_NE(one.body.find("\"body\":\"Heart attack ruled out; troponin normal.\""), std::string::npos) << one.body;

    // '+' is a blank in the query: two words, both required.
    auto search = http_get(server->port(), "/api/search?q=heart+troponin", bearer());
    ASSERT_EQ(search.status, 200u) << search.body;
    // The query is in lower case, yet the highlighted match keeps the note's own spelling.
    EXPECT_NE(search.body.find("<b>Heart</b>"), std::string::npos) << search.body;
    // The query is echoed in decoded form, with a blank where the URL had the plus.
    EXPECT_TRUE(search.body.ends_with(R"(,"query":"heart troponin"})")) << search.body;

    // Sent without a token: the malformed id abc must give 401 rather than 400 over real HTTP too.
    auto unsigned_in = http_get(server->port(), "/api/notebooks/abc");
    EXPECT_EQ(unsigned_in.status, 401u);
}

} // namespace
} // namespace velmora
