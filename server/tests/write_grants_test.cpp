// Docket and note grants through the real request layers: who may manage
// them, the refusals in their order, the rows and audit entries, and the
// share notice each grant sends.

#include "test_support/content_fixture.hpp"
#include "test_support/write_fixture.hpp"
#include "test_support/realtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora {
namespace {

using test::body_json;
using test::realtime::FakeQueue;

// Each test starts with a doctor who owns one docket and wrote its note, and a nurse as grantee.
// Requests go through send, which signs the caller in, while connect attaches a fake queue whose
// texts show which share notices a user got. Rows and audit entries are then counted straight in
// the database.
class WriteGrantsTest : public test::WriteRoutesTest {
protected:
    void SetUp() override
    {
        WriteRoutesTest::SetUp();
        owner = clinic.add_user({ .role = Role::Doctor, .display_name = "Owner" });
        // The small "b" matters to the sorting test: ordered by bytes, "bea grantee" would come
        // after "Ca Admin" instead of before it.
        grantee = clinic.add_user({ .role = Role::Nurse, .display_name = "bea grantee" });
        notebook = clinic.add_notebook({ .name = "Doe, Jane", .owner_user_id = owner.id });
        // The title carries its own double quotes, so the note notice can show how a name is
        // quoted inside the message text.
        note = clinic.add_note({ .notebook_id = notebook, .title = "Visit \"1\"", .created_by_user_id = owner.id });
    }

    // Signs the caller in again for each request, so a case table needs to name only the user.
    // Without json the request is passed on with no body.
    Reply send(http::verb method, std::string target, AuthUser const& caller, std::optional<std::string> json = {})
    {
        return clinic.request(method, std::move(target), clinic.sign_in(caller), std::move(json));
    }
    // Does not check the level, so refused values such as " read" or "owner" reach the server as
    // given.
    static std::string grant_body(std::string const& user_id, std::string const& permission)
    {
        return nlohmann::json { { "user_id", user_id }, { "permission", permission } }.dump();
    }
    // Has to run before the grant whose notice is wanted. The hub and the test share the queue, so
    // the test can read texts after the request returns.
    std::shared_ptr<FakeQueue> connect(AuthUser const& user)
    {
        auto queue = std::make_shared<FakeQueue>();
        clinic.state().hub->register_connection(user.id, user.display_name, "key", queue);
        return queue;
    }
    std::string notebook_acl() { return "/api/notebooks/" + std::to_string(notebook) + "/acl"; }
    std::string note_acl() { return "/api/notes/" + note + "/acl"; }

    AuthUser owner, grantee;
    std::int64_t notebook = 0;
    std::string note;
};

TEST_F(WriteGrantsTest, NotebookGrantReplyNoticeAndAudit)
{
    auto grantee_queue = connect(grantee);
    // The granter is connected too, because a notice goes to both ends of the conversation.
    auto owner_queue = connect(owner);
    auto reply = send(http::verb::post, notebook_acl(), owner, grant_body(grantee.id, "read"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto entry = body_json(reply);
    std::vector<std::string> keys;
    for (auto const& item : entry.items())
        keys.push_back(item.key());
    // This list is not alphabetical: it pins the order in which the reply writes its fields.
    EXPECT_EQ(keys, (std::vector<std::string> { "user_id", "user_email", "user_display_name", "permission", "granted_at" }));
    EXPECT_EQ(entry["permission"], "read");
    EXPECT_EQ(entry["user_display_name"], "bea grantee");
    EXPECT_EQ(entry["granted_at"].get<std::string>().size(), 19u); // YYYY-MM-DD HH:MM:SS

    // Asserted rather than expected, since texts[0] is read below and must exist.
    ASSERT_EQ(grantee_queue->texts.size(), 1u);
    EXPECT_EQ(owner_queue->texts, grantee_queue->texts);
    auto message = nlohmann::json::parse(grantee_queue->texts[0]);
    std::vector<std::string> message_keys;
    // Plain nlohmann::json sorts its keys, which would make this alphabetical list match in any
    // order. The ordered type keeps the order that was sent.
    auto const ordered = nlohmann::ordered_json::parse(grantee_queue->texts[0]);
    for (auto const& item : ordered.items())
        message_keys.push_back(item.key());
    EXPECT_EQ(message_keys, (std::vector<std::string> { "body", "from", "id", "kind", "sent_at", "shared_target_id", "shared_target_kind",
                                "shared_target_name", "to", "type" }));
    EXPECT_EQ(message["type"], "chat.msg");
    EXPECT_EQ(message["body"], "shared the docket \"Doe, Jane\" with you");
    EXPECT_EQ(message["shared_target_kind"], "notebook");
    // The target id is text in the notice for dockets as well, although a docket's id is an
    // integer.
    EXPECT_EQ(message["shared_target_id"], std::to_string(notebook));
    EXPECT_EQ(message["shared_target_name"], "Doe, Jane");
    EXPECT_EQ(message["from"], (nlohmann::json { { "display_name", "Owner" }, { "user_id", owner.id } }));

    // A re-grant replaces the row: one row, the new level, a second audit entry and notice.
    ASSERT_EQ(send(http::verb::post, notebook_acl(), owner, grant_body(grantee.id, "write")).status_code(), 200u);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notebook_acl WHERE permission = 'write'"), 1);
    // Together with the count above, this shows that the "read" row is gone: one row in all, and
    // that one is "write".
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notebook_acl"), 1);
    EXPECT_EQ(grantee_queue->texts.size(), 2u);
    // Matches only the second grant, because the first one's details end in permission=read. A
    // docket grant leaves note_id NULL.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'notebook.acl.grant' AND note_id IS NULL AND notebook_id = "
                  + std::to_string(notebook) + " AND details = 'user=" + grantee.id + " permission=write'"), 1);

    // Revoke: no notice, one audit entry, then 404.
    auto target = notebook_acl() + "/" + grantee.id;
    EXPECT_EQ(send(http::verb::delete_, target, owner).body, R"({"ok":true})");
    EXPECT_EQ(grantee_queue->texts.size(), 2u);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'notebook.acl.revoke' AND details = 'user=" + grantee.id + "'"), 1);
    auto again = send(http::verb::delete_, target, owner);
    EXPECT_EQ(again.status_code(), 404u);
    EXPECT_EQ(body_json(again)["error"], "not found: no acl row for user " + grantee.id + " on notebook " + std::to_string(notebook));
}

// Many of the cases break more than one rule at once, so the status that comes back tells which
// check runs first.
TEST_F(WriteGrantsTest, NotebookGrantRefusalsInOrder)
{
    auto writer = clinic.add_user({ .role = Role::Doctor });
    auto stranger = clinic.add_user({ .role = Role::Doctor });
    auto inactive = clinic.add_user({ .role = Role::Doctor, .active = false });
    // Written by the fixture, not through the route. This is the single row that the count at the
    // end of the test expects.
    clinic.grant_notebook(notebook, writer, "write");
    auto manage = "forbidden: only the notebook owner or a clinic admin can manage access";
    auto missing = "not found: notebook " + std::to_string(notebook);
    struct Case {
        char const* name;
        AuthUser const* caller;
        std::string permission;
        std::string user_id;
        std::int64_t notebook_id; // 0: the test's docket
        unsigned status;
        std::string error;
    };
    // The order shown is: level (400), docket visible to the caller (404), right to manage (403),
    // active grantee (404), grantee is not the owner (409). A stranger gets the same 404 text as
    // for a docket that does not exist, so the reply does not reveal that it is there.
    Case const cases[] = {
        { "capital letter, even unmanaged", &stranger, "Read", grantee.id, 0, 400, "bad request: permission must be one of: read, write, admin, limited" },
        { "leading blank, missing docket", &owner, " read", grantee.id, 999, 400, "bad request: permission must be one of: read, write, admin, limited" },
        { "owner is no grant level", &owner, "owner", grantee.id, 0, 400, "bad request: permission must be one of: read, write, admin, limited" },
        { "no access", &stranger, "read", grantee.id, 0, 404, missing },
        { "missing docket", &owner, "read", grantee.id, 999, 404, "not found: notebook 999" },
        { "write level", &writer, "read", grantee.id, 0, 403, manage },
        { "inactive grantee", &owner, "read", inactive.id, 0, 404, "not found: user " + inactive.id + " not found or inactive" },
        { "empty user id", &owner, "read", "", 0, 404, "not found: user  not found or inactive" },
        { "the owner", &owner, "read", owner.id, 0, 409, "conflict: that user already owns this notebook" },
    };
    for (auto const& c : cases) {
        auto id = c.notebook_id ? c.notebook_id : notebook;
        auto reply = send(http::verb::post, "/api/notebooks/" + std::to_string(id) + "/acl", *c.caller, grant_body(c.user_id, c.permission));
        EXPECT_EQ(reply.status_code(), c.status) << c.name;
        EXPECT_EQ(body_json(reply)["error"], c.error) << c.name;
    }
    // The write level is refused the list and the revoke as well.
    EXPECT_EQ(send(http::verb::get, notebook_acl(), writer).status_code(), 403u);
    // The writer names their own row here: holding a grant does not give the right to drop it.
    EXPECT_EQ(send(http::verb::delete_, notebook_acl() + "/" + writer.id, writer).status_code(), 403u);
    // Still just the writer's row, so no refused grant added one and the refused revoke removed
    // none.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM notebook_acl"), 1);
}

// An "admin" grant lets even a nurse grant, list and revoke on a docket owned by someone else.
TEST_F(WriteGrantsTest, AdminGrantManagesAndAdminSelfGrantIsNotifiedOnce)
{
    auto delegate = clinic.add_user({ .role = Role::Nurse, .display_name = "Adam" });
    auto admin = clinic.add_user({ .role = Role::Admin, .display_name = "Ca Admin" });
    clinic.grant_notebook(notebook, delegate, "admin");
    // A delegate may pass on the same "admin" level they hold themselves.
    EXPECT_EQ(send(http::verb::post, notebook_acl(), delegate, grant_body(grantee.id, "admin")).status_code(), 200u);

    auto admin_queue = connect(admin);
    EXPECT_EQ(send(http::verb::post, notebook_acl(), admin, grant_body(admin.id, "limited")).status_code(), 200u);
    // The admin is both sender and recipient here, yet gets one copy and not one for each end.
    EXPECT_EQ(admin_queue->texts.size(), 1u);

    // Sorted by display name without regard to case.
    auto list = body_json(send(http::verb::get, notebook_acl(), delegate));
    std::vector<std::string> names;
    for (auto const& entry : list)
        names.push_back(entry["user_display_name"]);
    EXPECT_EQ(names, (std::vector<std::string> { "Adam", "bea grantee", "Ca Admin" }));
    // The row removed holds "admin" as well, so a delegate can revoke a grant equal to their own.
    EXPECT_EQ(send(http::verb::delete_, notebook_acl() + "/" + grantee.id, delegate).status_code(), 200u);
}

// Who may share a note depends on the caller's present rights in the docket, not on authorship
// alone.
TEST_F(WriteGrantsTest, NoteGrantsByRoleAndLevel)
{
    auto author = clinic.add_user({ .role = Role::Nurse });
    auto demoted_author = clinic.add_user({ .role = Role::Doctor });
    auto writer = clinic.add_user({ .role = Role::Doctor });
    auto delegate = clinic.add_user({ .role = Role::Doctor });
    auto stranger = clinic.add_user({ .role = Role::Doctor });
    auto admin = clinic.add_user({ .role = Role::Admin });
    auto own_note = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = author.id });
    auto demoted_note = clinic.add_note({ .notebook_id = notebook, .created_by_user_id = demoted_author.id });
    clinic.grant_notebook(notebook, writer, "write");
    clinic.grant_notebook(notebook, delegate, "admin");
    // The author keeps their note but holds only "read" on the docket, which is what turns
    // authorship into a refusal below.
    clinic.grant_notebook(notebook, demoted_author, "read");
    auto manage = "forbidden: only the note's author, the notebook owner, or an admin can manage sharing";
    struct Case {
        char const* name;
        AuthUser const* caller;
        std::string const* note_id;
        std::string permission;
        unsigned status;
        std::string error;
    };
    // The table stores pointers to note ids, so this one needs a named string that outlives the
    // loop.
    std::string const missing = "nope";
    // Level comes first, then the note's existence, then the right to manage. "admin" is a docket
    // level but not a note level. Unlike on a docket, a stranger gets 403 for a note that exists.
    // The order of the last rows matters: the check after the loop expects the admin to be the
    // latest granter.
    Case const cases[] = {
        { "level checked first", &stranger, &missing, "admin", 400, "bad request: permission must be one of: read, write" },
        { "missing note", &owner, &missing, "read", 404, "not found: note nope" },
        { "no access at all", &stranger, &note, "read", 403, manage },
        { "docket write", &writer, &note, "read", 403, manage },
        { "author with only read rights now", &demoted_author, &demoted_note, "read", 403, manage },
        { "author (a limited nurse)", &author, &own_note, "write", 200, "" },
        { "docket owner", &owner, &note, "write", 200, "" },
        { "docket admin grant", &delegate, &note, "read", 200, "" },
        { "admin role", &admin, &note, "read", 200, "" },
    };
    for (auto const& c : cases) {
        // The grantee is the same in each case, so the three successful grants on the fixture's
        // note replace one another.
        auto reply = send(http::verb::post, "/api/notes/" + *c.note_id + "/acl", *c.caller, grant_body(grantee.id, c.permission));
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        if (c.status != 200)
            EXPECT_EQ(body_json(reply)["error"], c.error) << c.name;
        else
            EXPECT_EQ(body_json(reply)["granted_by_user_id"], c.caller->id) << c.name;
    }
    // The latest granter is kept; the list shows the grantee once.
    auto list = body_json(send(http::verb::get, note_acl(), owner));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["granted_by_user_id"], admin.id);
    // One field more than a docket entry has: a note entry also names its granter.
    EXPECT_EQ(list[0].size(), 6u);
}

TEST_F(WriteGrantsTest, NoteGrantNoticeAuthorRefusalAndRevoke)
{
    auto grantee_queue = connect(grantee);
    auto reply = send(http::verb::post, note_acl(), owner, grant_body(grantee.id, "read"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    ASSERT_EQ(grantee_queue->texts.size(), 1u);
    auto message = nlohmann::json::parse(grantee_queue->texts[0]);
    // The title's quotes stand unescaped inside the quotes of the sentence.
    EXPECT_EQ(message["body"], "shared the note \"Visit \"1\"\" with you");
    EXPECT_EQ(message["shared_target_kind"], "note");
    EXPECT_EQ(message["shared_target_id"], note);
    EXPECT_EQ(message["shared_target_name"], "Visit \"1\"");
    // A note's audit entry carries the note and its docket, where a docket grant leaves the note
    // empty.
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.acl.grant' AND note_id = '" + note + "' AND notebook_id = "
                  + std::to_string(notebook)), 1);

    // The owner is both the docket's owner and the note's author; on a note, authorship is what
    // the refusal names.
    auto author = send(http::verb::post, note_acl(), owner, grant_body(owner.id, "read"));
    EXPECT_EQ(author.status_code(), 409u);
    EXPECT_EQ(body_json(author)["error"], "conflict: that user is already the note's author");

    // A soft-deleted note's grants are still managed.
    clinic.exec("UPDATE notes SET is_deleted = 1 WHERE id = '" + note + "'");
    auto target = note_acl() + "/" + grantee.id;
    EXPECT_EQ(send(http::verb::delete_, target, owner).status_code(), 200u);
    EXPECT_EQ(clinic.query_count("SELECT COUNT(*) FROM audit_log WHERE action = 'note.acl.revoke' AND note_id = '" + note + "' AND notebook_id = "
                  + std::to_string(notebook) + " AND details = 'user=" + grantee.id + "'"), 1);
    auto again = send(http::verb::delete_, target, owner);
    // The error names the absent row, not the note, so the deleted note is still found on a second
    // try.
    EXPECT_EQ(body_json(again)["error"], "not found: no acl row for user " + grantee.id + " on note " + note);
    // Only the first grant sent a notice; the refused grant and the revokes added none.
    EXPECT_EQ(grantee_queue->texts.size(), 1u);
}

} // namespace
} // namespace velmora
