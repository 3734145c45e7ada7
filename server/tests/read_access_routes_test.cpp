// Who reads what: each read route against each kind of caller on one small
// clinic, with the per-route template rules and hidden-is-404.

#include "routes/api_read.hpp"
#include "test_support/content_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;

// Callers, in the column order of the table below.
enum Caller { Owner, Admin, Stranger, Nurse, Intake, GrantedIntake, caller_count };
// Printed in failure messages, never used to pick a caller. The entries follow the enum's order by
// hand, so a new enum value needs its text at the same position; the compiler accepts a shorter
// list and leaves the rest as null pointers.
constexpr std::array<char const*, caller_count> caller_names = { "owner doctor", "admin", "doctor without grant", "nurse", "intake",
    "intake with read grant" };

// Three arrays run in parallel here: callers, tokens and the status columns are indexed by the
// same Caller value. The clinic holds one notebook with one template note and one ordinary note,
// each with a file, so a difference between two rows of expectations comes from the template flag.
class ReadAccessTest : public ::testing::Test {
protected:
    // The order is forced by the ids: the owner must exist before the notebook, the notebook
    // before the grant and the notes, and the notes before their attachments.
    void SetUp() override
    {
        clinic.serve(api_read_router());
        auto owner = clinic.add_user({ .role = Role::Doctor });
        // The list must keep the enum's order. The last two users are created identically; the
        // grant below is what separates GrantedIntake from Intake.
        callers = { owner, clinic.add_user({ .role = Role::Admin }), clinic.add_user({ .role = Role::Doctor }),
            clinic.add_user({ .role = Role::Nurse }), clinic.add_user({ .role = Role::Intake }), clinic.add_user({ .role = Role::Intake }) };
        // Appending in the same order makes tokens[i] the session of callers[i], which lets the
        // tests write tokens[Admin].
        for (auto const& caller : callers)
            tokens.push_back(clinic.sign_in(caller));

        // Owned by callers[Owner], so the Stranger column shows what the doctor role gives without
        // ownership.
        notebook = clinic.add_notebook({ .name = "Closed docket", .owner_user_id = owner.id });
        // The single explicit grant in this setup. It accounts for the 200s of the last column
        // wherever the plain intake gets 404.
        clinic.grant_notebook(notebook, callers[GrantedIntake], "read");
        // With is_template set, the stranger and the nurse may open this note; without it, on
        // plain_note, both are answered 404.
        template_note = clinic.add_note({ .notebook_id = notebook, .title = "Consult template", .created_by_user_id = owner.id, .is_template = true });
        plain_note = clinic.add_note({ .notebook_id = notebook, .title = "Visit", .created_by_user_id = owner.id });
        // The two files hold different bytes, so their hashes differ. With equal bytes a by-hash
        // request for the plain file could be answered from the template's row and hide a wrong
        // access decision.
        template_file = clinic.add_attachment({ .note_id = template_note, .bytes = "template form" });
        plain_file = clinic.add_attachment({ .note_id = plain_note, .bytes = "lab result" });
    }

    ContentFixture clinic;
    std::vector<AuthUser> callers;
    std::vector<std::string> tokens;
    std::int64_t notebook = 0;
    std::string template_note, plain_note;
    ContentFixture::AddedAttachment template_file {}, plain_file {};
};

// Sends 15 targets as 6 callers, 90 requests in all. The non-fatal EXPECT checks let the run go on
// after a mismatch, so one run shows all wrong cells.
TEST_F(ReadAccessTest, RoleByRouteTable)
{
    // The status array is indexed by Caller. The detail is the text after "not found: " and is
    // consulted when the reply is a 404, so it also serves rows that answer 200 to some callers.
    struct Case {
        std::string target;
        std::array<unsigned, caller_count> status; // Owner, Admin, Stranger, Nurse, Intake, GrantedIntake
        std::string not_found_detail;
    };
    auto d = std::to_string(notebook);
    // Built at run time because the targets contain ids and hashes that SetUp received from the
    // fixture. Details hold the decoded path value: the target with a%20b expects "note a b".
    Case const cases[] = {
        // A template note is open to every role but intake; the granted intake goes through note_access.
        { "/api/notes/" + template_note, { 200, 200, 200, 200, 404, 200 }, "note " + template_note },
        // Its attachment list is open without a grant to admin and nurse only.
        { "/api/notes/" + template_note + "/attachments", { 200, 200, 404, 200, 404, 200 }, "note " + template_note },
        { "/api/attachments/" + std::to_string(template_file.id), { 200, 200, 404, 200, 404, 200 },
            "attachment " + std::to_string(template_file.id) },
        // By hash, every role but intake.
        { "/api/attachments/by-hash/" + template_file.hash, { 200, 200, 200, 200, 404, 200 }, "attachment hash " + template_file.hash },
        // An ordinary note of someone else's docket: a limited nurse sees neither it nor its files.
        { "/api/notes/" + plain_note, { 200, 200, 404, 404, 404, 200 }, "note " + plain_note },
        { "/api/notes/" + plain_note + "/attachments", { 200, 200, 404, 404, 404, 200 }, "note " + plain_note },
        { "/api/attachments/" + std::to_string(plain_file.id), { 200, 200, 404, 404, 404, 200 }, "attachment " + std::to_string(plain_file.id) },
        { "/api/attachments/by-hash/" + plain_file.hash, { 200, 200, 404, 404, 404, 200 }, "attachment hash " + plain_file.hash },
        // The docket itself: a nurse is limited on it, so it exists for her.
        { "/api/notebooks/" + d, { 200, 200, 404, 200, 404, 200 }, "notebook " + d },
        { "/api/notebooks/" + d + "/notes", { 200, 200, 404, 200, 404, 200 }, "notebook " + d },
        // Missing things answer exactly as hidden ones do.
        { "/api/notes/no-such-note", { 404, 404, 404, 404, 404, 404 }, "note no-such-note" },
        { "/api/notes/a%20b/attachments", { 404, 404, 404, 404, 404, 404 }, "note a b" },
        { "/api/notebooks/999999", { 404, 404, 404, 404, 404, 404 }, "notebook 999999" },
        { "/api/notebooks/-1/notes", { 404, 404, 404, 404, 404, 404 }, "notebook -1" },
        { "/api/attachments/999999", { 404, 404, 404, 404, 404, 404 }, "attachment 999999" },
    };
    for (auto const& c : cases) {
        for (int caller = 0; caller < caller_count; ++caller) {
            auto reply = clinic.get(c.target, tokens[caller]);
            EXPECT_EQ(reply.status_code(), c.status[caller]) << c.target << " as " << caller_names[caller] << ": " << reply.body;
            // Tests the status received, not the one expected, so an unexpected 404 has its body
            // compared as well.
            if (reply.status_code() == 404) {
                // For notebook 999999 this gives error "not found: notebook 999999" and code
                // "not_found". Hidden and missing things share this one shape, so a caller cannot
                // tell them apart.
                auto expected = nlohmann::ordered_json { { "error", "not found: " + c.not_found_detail }, { "code", "not_found" } };
                EXPECT_EQ(body_json(reply), expected) << c.target << " as " << caller_names[caller];
            }
        }
    }
}

TEST_F(ReadAccessTest, TemplateListFollowsItsOwnRule)
{
    // A second template that must stay out of the list: the sizes expected below remain 1, not 2,
    // for the callers who see templates.
    clinic.add_note({ .notebook_id = notebook, .title = "Old template", .is_template = true, .is_deleted = true });
    // Every template server-wide for admin, doctor and nurse; intake only sees visible ones.
    std::array<bool, caller_count> lists_template = { true, true, true, true, false, true };
    for (int caller = 0; caller < caller_count; ++caller) {
        auto reply = clinic.get("/api/templates", tokens[caller]);
        // An intake without a grant still gets 200, with an empty array. Unlike the single-item
        // routes, the list hides things by leaving them out.
        ASSERT_EQ(reply.status_code(), 200u);
        auto list = body_json(reply);
        // Fatal on purpose: list[0] below may be read only once the list is known to have an
        // element.
        ASSERT_EQ(list.size(), lists_template[caller] ? 1u : 0u) << caller_names[caller] << ": " << reply.body;
        if (lists_template[caller]) {
            EXPECT_EQ(list[0]["id"], template_note);
        }
    }
}

// The session check has to come before path and query parsing. "/api/notebooks/abc" is 401 here,
// while the same path with the admin's session is 400 in MalformedPathValuesAreThePlainRefusal.
TEST_F(ReadAccessTest, EveryRouteAsksForASessionFirst)
{
    // Even a malformed path or query is answered 401 when nobody signed in.
    char const* targets[] = { "/api/notebooks", "/api/notebooks/abc", "/api/notebooks/1/notes?limit=x", "/api/notes/recent?limit=5&limit=6",
        "/api/templates", "/api/notes/x", "/api/notes/x/attachments", "/api/attachments/abc", "/api/attachments/by-hash/zz", "/api/search",
        "/api/tags", "/api/users/peers" };
    for (auto const* target : targets) {
        auto reply = clinic.get(target);
        EXPECT_EQ(reply.status_code(), 401u) << target;
        EXPECT_EQ(reply.body, R"({"error":"not authenticated","code":"unauthenticated"})") << target;
        // A token that no session stands behind must count as no token at all, not as a different
        // error.
        auto bad_token = clinic.get(target, "not-a-session");
        EXPECT_EQ(bad_token.status_code(), 401u) << target;
    }
}

TEST_F(ReadAccessTest, MalformedPathValuesAreThePlainRefusal)
{
    // None of these values fits a signed 64-bit integer; the last has 20 digits, above the maximum
    // of 9223372036854775807. By contrast -1 and 999999 do parse and end as 404 in the role table.
    for (auto const* target : { "/api/notebooks/abc", "/api/notebooks/1.5/notes", "/api/attachments/ten", "/api/notebooks/99999999999999999999" }) {
        auto reply = clinic.get(target, tokens[Admin]);
        EXPECT_EQ(reply.status_code(), 400u) << target;
        // The refusal is plain text, not the JSON error object of the 404s. Just the prefix is
        // fixed, so the parser's wording after it may change.
        EXPECT_TRUE(reply.body.starts_with("Invalid URL: ")) << target << ": " << reply.body;
        EXPECT_EQ(reply.headers[http::field::content_type], "text/plain; charset=utf-8");
    }
}

TEST_F(ReadAccessTest, TagFilterValuesOnTheNoteLists)
{
    // The tag's only note sits in a docket the stranger cannot see.
    clinic.add_note({ .notebook_id = notebook, .title = "Tagged visit", .created_by_user_id = callers[Owner].id, .tags = { "private" } });
    auto hidden = std::to_string(clinic.tag_id("private"));
    // The stranger needs a notebook of their own: on one they cannot see, the notes route would
    // answer 404 before the tag filter could show anything.
    auto own_notebook = clinic.add_notebook({ .name = "Stranger's docket", .owner_user_id = callers[Stranger].id });
    auto lists = { std::string("/api/notes/recent"), "/api/notebooks/" + std::to_string(own_notebook) + "/notes" };

    struct Case {
        std::string query;
        unsigned status;
        std::string body;
    };
    // The last two rows expect the same answer for an arbitrary id and for a tag used on a hidden
    // note alone, so the filter does not reveal that the tag is in use.
    Case const cases[] = {
        { "?tag=abc", 400, "Failed to deserialize query string: " },
        { "?tag=1.5", 400, "Failed to deserialize query string: " },
        { "?tag=", 400, "Failed to deserialize query string: " },
        { "?tag=1&tag=1", 400, "Failed to deserialize query string: " },
        { "?tag=31337", 200, R"({"notes":[],"total":0})" },
        { "?tag=" + hidden, 200, R"({"notes":[],"total":0})" },
    };
    for (auto const& list : lists) {
        for (auto const& c : cases) {
            auto reply = clinic.get(list + c.query, tokens[Stranger]);
            EXPECT_EQ(reply.status_code(), c.status) << list << c.query;
            // A prefix match serves both kinds of row: the 400s have parser detail after the
            // prefix, while the 200 rows spell out a whole JSON object.
            EXPECT_TRUE(reply.body.starts_with(c.body)) << list << c.query << ": " << reply.body;
            if (c.status == 400)
                EXPECT_EQ(reply.headers[http::field::content_type], "text/plain; charset=utf-8") << list << c.query;
        }
    }
    // The owner does see the note under that tag.
    auto owned = body_json(clinic.get("/api/notes/recent?tag=" + hidden, tokens[Owner]));
    // Counterpart to the empty results above: the filter does find the note, so the stranger's
    // zero comes from access.
    EXPECT_EQ(owned["total"], 1);
}

} // namespace
} // namespace velmora
