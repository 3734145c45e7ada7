// User administration: create, change, deactivate and list, with the exact
// texts, the order of the checks, the guards that keep an active
// administrator, and the sessions each change ends.

#include "test_support/admin_clinic.hpp"
#include "test_support/server_process.hpp"
#include "test_support/ws_client.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace velmora {
namespace {

using test::AdminClinic;
using test::error_body;
using nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Tests the user routes through Staff, which holds a clinic with known accounts and sends requests
// under the administrator's token. Tables of faulty requests pin the order of the checks, and
// comparing rows before and after shows that a refused change writes nothing. Whether a session
// still lives is read from the status a doctor gets on an admin route. The last test runs a real
// server, because it needs open WebSocket connections to watch.
constexpr auto get = http::verb::get;
constexpr auto post = http::verb::post;
constexpr auto patch = http::verb::patch;
constexpr auto del = http::verb::delete_;

// A clinic with a signed-in administrator, a doctor with two sessions and,
// when asked, a second active administrator.
struct Staff {
    // Without second_admin, other_admin keeps its default value and names no account, so a table
    // row that targets it must ask for the second administrator. That one is not signed in.
    explicit Staff(bool second_admin = false)
    {
        admin = clinic.add_user({ .role = Role::Admin, .display_name = "Ada Admin" });
        admin_token = clinic.sign_in(admin);
        doctor = clinic.add_user({ .role = Role::Doctor, .display_name = "Doc" });
        doctor_tokens = { clinic.sign_in(doctor), clinic.sign_in(doctor) };
        if (second_admin)
            other_admin = clinic.add_user({ .role = Role::Admin });
    }

    // The target is what follows /api/admin/users: empty for the collection, "/" and an id for one
    // account. The token is the one from the constructor, so once a change ends the
    // administrator's session, further calls here get 401; two tests rely on that.
    Reply as_admin(http::verb method, std::string const& target, std::optional<std::string> body = {})
    {
        return clinic.call(method, "/api/admin/users" + target, admin_token, std::move(body));
    }
    // 401 once the session is gone; a live doctor's session gets 403 here.
    unsigned doctor_session_status(std::size_t which) { return clinic.call(get, "/api/admin/users", doctor_tokens[which]).status_code(); }
    // The action is pasted between single quotes, so it must not contain one.
    std::int64_t audit_rows(std::string const& action)
    {
        return clinic.count("SELECT COUNT(*) FROM audit_log WHERE action = '" + action + "'");
    }

    AdminClinic clinic;
    AuthUser admin, doctor, other_admin;
    std::string admin_token;
    std::vector<std::string> doctor_tokens;
};

// Building the text with dump escapes quotes and control characters, so a tab or a Unicode blank
// reaches the server as data in valid JSON.
std::string create_body(std::string const& email, std::string const& display_name, std::string const& role, std::string const& password)
{
    return ordered_json { { "email", email }, { "display_name", display_name }, { "role", role }, { "password", password } }.dump();
}

TEST(AdminUsers, CreateChecksInOrder)
{
    struct Case {
        char const* name;
        std::string body;
        std::string refusal;
    };
    // The order is e-mail, display name, role, password; the second row breaks all four and hears
    // only of the e-mail. Role is compared exactly, with no trimming or change of case, and the
    // message quotes it as sent, so " admin" keeps its blank.
    Case const cases[] = {
        { "blank e-mail", create_body(" \u2003", "N", "nurse", "password"), "bad request: email is required" },
        { "e-mail before display name", create_body("", "", "x", ""), "bad request: email is required" },
        { "blank display name", create_body("n@c.t", "\t", "nurse", "password"), "bad request: display_name is required" },
        { "role in another case", create_body("n@c.t", "N", "Admin", "password"), "bad request: invalid role 'Admin' (must be admin/doctor/nurse/intake)" },
        { "role with a blank, echoed as sent", create_body("n@c.t", "N", " admin", "password"), "bad request: invalid role ' admin' (must be admin/doctor/nurse/intake)" },
        { "role before password", create_body("n@c.t", "N", "boss", "x"), "bad request: invalid role 'boss' (must be admin/doctor/nurse/intake)" },
        { "seven bytes", create_body("n@c.t", "N", "nurse", "1234567"), "bad request: password must be at least 8 characters" },
    };
    // One Staff serves all rows, since a refusal changes nothing; the counts after the loop
    // confirm it.
    Staff staff;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = staff.as_admin(post, "", c.body);
        EXPECT_EQ(reply.status_code(), 400u);
        EXPECT_EQ(reply.body, error_body(c.refusal, "bad_request"));
    }
    // The administrator and the doctor from Staff, nobody else.
    EXPECT_EQ(staff.clinic.count("SELECT COUNT(*) FROM users"), 2);
    EXPECT_EQ(staff.audit_rows("user.create"), 0);
}

TEST(AdminUsers, CreateRepliesFromTheRequestAndListsFromTheTable)
{
    Staff staff;
    // No at sign: only the first administrator's address is checked for one.
    auto reply = staff.as_admin(post, "", create_body("  front-desk ", " Front Desk ", "intake", "12345678"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto created = test::body_json(reply);
    auto id = created["id"].get<std::string>();
    // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
    auto created_at = created["created_at"].get<std::string>();
    EXPECT_TRUE(std::regex_match(created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)"))) << created_at;
    // The whole text is compared, so member order, the trimmed values and the null last_login_at
    // are fixed. created_at has a T and an offset here, while the list below shows the same
    // account with the database's own form.
    EXPECT_EQ(created.dump(), ordered_json({ { "id", id }, { "email", "front-desk" }, { "display_name", "Front Desk" }, { "role", "intake" },
                                  { "active", true }, { "created_at", created_at }, { "last_login_at", nullptr } })
                                  .dump());

    // The list shows the stored column default, oldest first, inactive accounts too.
    ASSERT_EQ(staff.as_admin(patch, "/" + staff.doctor.id, R"({"active":false})").status_code(), 200u);
    // Stored times have whole seconds, so accounts made within one second would tie. Moving the
    // doctor back to 2020 puts that row first for certain.
    staff.clinic.exec("UPDATE users SET created_at = '2020-01-01 00:00:00' WHERE id = '" + staff.doctor.id + "'");
    auto list = test::body_json(staff.as_admin(get, ""));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], staff.doctor.id);
    EXPECT_EQ(list[0]["active"], false);
    EXPECT_EQ(list[2]["id"], id);
    // A blank in place of the T and no offset: the column's text is passed on unchanged.
    EXPECT_TRUE(std::regex_match(list[2]["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(list[2].size(), 7u); // no password hash

    EXPECT_EQ(staff.clinic.texts("SELECT actor_user_id || ' ' || details FROM audit_log WHERE action = 'user.create'"),
        std::vector<std::string> { staff.admin.id + " email=front-desk role=intake" });
}

TEST(AdminUsers, DuplicateEmailInAnyAsciiCaseNamesTheNewSpelling)
{
    Staff staff;
    ASSERT_EQ(staff.as_admin(post, "", create_body("Nurse@Clinic.test", "N", "nurse", "12345678")).status_code(), 200u);
    // Differs from the stored address only in case and outer blanks. The refusal quotes the new
    // spelling after trimming, not the one already stored.
    auto reply = staff.as_admin(post, "", create_body(" nurse@clinic.TEST ", "N2", "nurse", "12345678"));
    EXPECT_EQ(reply.status_code(), 409u);
    EXPECT_EQ(reply.body, error_body("conflict: a user with email 'nurse@clinic.TEST' already exists", "conflict"));
    EXPECT_EQ(staff.audit_rows("user.create"), 1);
}

TEST(AdminUsers, UpdateChecksInOrder)
{
    // The values index the ids array in the loop, so the two must keep the same order.
    enum Target { Self, Doctor, OtherAdmin, Unknown };
    struct Case {
        char const* name;
        bool second_admin;
        Target target;
        std::string body;
        unsigned status;
        std::string error; // empty for 200
    };
    std::string const last_admin = "conflict: refusing to demote/deactivate the only active admin";
    // The order is role, password, existence, the last-admin guard, display name. So an unknown id
    // with a bad role gets 400, but with a blank name 404. The guard looks at the outcome: a sole
    // administrator may send role admin and active true, as an active administrator remains. A
    // null member counts as absent. The role message is shorter here than on creation, without the
    // list of roles.
    Case const cases[] = {
        { "role checked before existence", false, Unknown, R"({"role":"Admin"})", 400, "bad request: invalid role 'Admin'" },
        { "password checked before existence", false, Unknown, R"({"password":"short"})", 400, "bad request: password must be at least 8 characters" },
        { "existence before display name", false, Unknown, R"({"display_name":"  "})", 404, "not found: user not-a-uuid" },
        { "sole admin demotes self", false, Self, R"({"role":"doctor"})", 409, last_admin },
        { "sole admin deactivates self", false, Self, R"({"active":false})", 409, last_admin },
        { "guard before display name", false, Self, R"({"role":"nurse","display_name":" "})", 409, last_admin },
        { "blank name with a valid role changes nothing", false, Doctor, R"({"role":"nurse","display_name":"\u3000"})", 400, "bad request: display_name cannot be empty" },
        { "sole admin stays admin", false, Self, R"({"role":"admin","active":true})", 200, "" },
        { "another admin may be demoted", true, OtherAdmin, R"({"role":"doctor"})", 200, "" },
        { "self demotion beside another admin", true, Self, R"({"role":"doctor"})", 200, "" },
        { "nulls change nothing", false, Doctor, R"({"display_name":null,"role":null,"active":null,"password":null})", 200, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clinic per row, because accepted rows change roles and would alter what the guard
        // sees next.
        Staff staff(c.second_admin);
        std::string const ids[] = { staff.admin.id, staff.doctor.id, staff.other_admin.id, "not-a-uuid" };
        // Sorted by id so that the two snapshots compare row by row. The hash is included to catch
        // a password written before the refusal.
        auto before = staff.clinic.texts("SELECT id || role || display_name || active || password_hash FROM users ORDER BY id");
        auto reply = staff.as_admin(patch, "/" + ids[c.target], c.body);
        EXPECT_EQ(reply.status_code(), c.status) << reply.body;
        if (c.status != 200) {
            // The code is taken from the reply itself, so this compares the message and the shape
            // of the body; the status check above tells the kinds of error apart.
            EXPECT_EQ(reply.body, error_body(c.error, std::string(test::body_json(reply)["code"])));
            EXPECT_EQ(staff.clinic.texts("SELECT id || role || display_name || active || password_hash FROM users ORDER BY id"), before);
            EXPECT_EQ(staff.audit_rows("user.update"), 0);
        } else {
            // A change that alters nothing, such as all nulls, still writes its one row.
            EXPECT_EQ(staff.audit_rows("user.update"), 1);
        }
    }
}

TEST(AdminUsers, UpdateAppliesAndAnswersTheStoredRow)
{
    Staff staff;
    auto reply = staff.as_admin(patch, "/" + staff.doctor.id, R"({"display_name":"  Dr Who\u00a0","role":"nurse"})");
    ASSERT_EQ(reply.status_code(), 200u);
    auto user = test::body_json(reply);
    EXPECT_EQ(user["display_name"], "Dr Who");
    EXPECT_EQ(user["role"], "nurse");
    EXPECT_EQ(user["active"], true);
    EXPECT_TRUE(std::regex_match(user["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    // A new name or role keeps the sessions; the next request reads the account afresh.
    EXPECT_EQ(staff.doctor_session_status(0), 403u);

    // An empty change is still audited, and answers the account.
    auto same = staff.as_admin(patch, "/" + staff.doctor.id, "{}");
    // Both replies show the stored row, so they match byte for byte when nothing has changed in
    // between.
    EXPECT_EQ(same.body, reply.body);
    // Two equal rows: the details name the account, not which members were changed.
    EXPECT_EQ(staff.clinic.texts("SELECT actor_user_id || ' ' || details FROM audit_log WHERE action = 'user.update'"),
        std::vector<std::string>(2, staff.admin.id + " target=" + staff.doctor.id));
}

TEST(AdminUsers, NewPasswordOrDeactivationEndsEverySession)
{
    Staff staff;
    auto old_hash = staff.clinic.texts("SELECT password_hash FROM users WHERE id = '" + staff.doctor.id + "'");
    // Exactly eight bytes, the shortest password allowed.
    ASSERT_EQ(staff.as_admin(patch, "/" + staff.doctor.id, R"({"password":"8 bytes!"})").status_code(), 200u);
    EXPECT_EQ(staff.doctor_session_status(0), 401u);
    EXPECT_EQ(staff.doctor_session_status(1), 401u);
    auto new_hash = staff.clinic.texts("SELECT password_hash FROM users WHERE id = '" + staff.doctor.id + "'");
    EXPECT_NE(new_hash, old_hash);
    // The prefix of an encoded Argon2id hash: the column holds the hash, not the password.
    EXPECT_TRUE(new_hash[0].starts_with("$argon2id$"));

    // The password change ended both earlier sessions, so a new one is needed for the deactivation
    // to end.
    auto again = staff.clinic.sign_in(staff.doctor);
    ASSERT_EQ(staff.as_admin(patch, "/" + staff.doctor.id, R"({"active":false})").status_code(), 200u);
    // Checks that the row itself is deleted, which the 401 below would not prove by itself.
    EXPECT_EQ(staff.clinic.count("SELECT COUNT(*) FROM sessions WHERE user_id = '" + staff.doctor.id + "'"), 0);
    EXPECT_EQ(staff.clinic.call(get, "/api/admin/users", again).status_code(), 401u);

    // Back to active: the account may sign in again, its old sessions stay gone.
    auto back = test::body_json(staff.as_admin(patch, "/" + staff.doctor.id, R"({"active":true})"));
    EXPECT_EQ(back["active"], true);
}

TEST(AdminUsers, AdministratorDeactivatingThemselvesBesideAnotherIsSignedOut)
{
    // The second administrator is needed, or the last-admin guard would answer 409. PATCH lets
    // administrators deactivate themselves, whereas DELETE refuses it even with another one
    // present.
    Staff staff(true);
    auto reply = staff.as_admin(patch, "/" + staff.admin.id, R"({"active":false})");
    // The request still gets its full answer although it ends the session it came with; only the
    // next call is refused.
    EXPECT_EQ(reply.status_code(), 200u);
    EXPECT_EQ(test::body_json(reply)["active"], false);
    EXPECT_EQ(staff.as_admin(get, "").status_code(), 401u);
}

TEST(AdminUsers, OwnNewPasswordEndsTheCallersSession)
{
    Staff staff;
    // The caller's session is not spared when the password is their own. No second administrator
    // is needed, as role and active stay as they are.
    ASSERT_EQ(staff.as_admin(patch, "/" + staff.admin.id, R"({"password":"a new password"})").status_code(), 200u);
    EXPECT_EQ(staff.as_admin(get, "").status_code(), 401u);
}

TEST(AdminUsers, DeactivateChecksInOrder)
{
    enum Target { Self, Doctor, OtherAdmin, Unknown };
    struct Case {
        char const* name;
        bool second_admin;
        Target target;
        unsigned status;
        std::string error;
    };
    // Existence comes first, then the last-admin guard, then the ban on deactivating oneself. A
    // sole administrator breaks both of the latter and hears of the guard; beside another
    // administrator only the ban applies.
    Case const cases[] = {
        { "unknown account", false, Unknown, 404, "not found: user no such id" },
        { "sole admin: the last-admin guard speaks first", false, Self, 409, "conflict: refusing to deactivate the only active admin" },
        { "oneself beside another admin", true, Self, 409, "conflict: you cannot deactivate your own account" },
        { "another admin", true, OtherAdmin, 200, "" },
        { "a doctor", false, Doctor, 200, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Staff staff(c.second_admin);
        // The unknown id is percent-encoded in the path, and the expected message shows it decoded
        // as "no such id".
        std::string const ids[] = { staff.admin.id, staff.doctor.id, staff.other_admin.id, "no%20such%20id" };
        auto reply = staff.as_admin(del, "/" + ids[c.target]);
        EXPECT_EQ(reply.status_code(), c.status) << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, R"({"ok":true})");
            EXPECT_EQ(staff.audit_rows("user.deactivate"), 1);
        } else {
            EXPECT_EQ(reply.body, error_body(c.error, std::string(test::body_json(reply)["code"])));
            // Staff creates only active accounts, so a single inactive one would mean that a
            // refused request wrote something.
            EXPECT_EQ(staff.clinic.count("SELECT COUNT(*) FROM users WHERE active = 0"), 0);
            EXPECT_EQ(staff.audit_rows("user.deactivate"), 0);
        }
    }
}

TEST(AdminUsers, DeactivatingTwiceEndsSessionsAgainAndAuditsAgain)
{
    Staff staff;
    ASSERT_EQ(staff.as_admin(del, "/" + staff.doctor.id).status_code(), 200u);
    EXPECT_EQ(staff.doctor_session_status(0), 401u);
    staff.clinic.sign_in(staff.doctor); // a row left behind, as a restore might bring
    // An account that is already inactive gets 200 again, not an error, and the session cleanup
    // runs once more.
    ASSERT_EQ(staff.as_admin(del, "/" + staff.doctor.id).status_code(), 200u);
    EXPECT_EQ(staff.clinic.count("SELECT COUNT(*) FROM sessions WHERE user_id = '" + staff.doctor.id + "'"), 0);
    EXPECT_EQ(staff.clinic.texts("SELECT details FROM audit_log WHERE action = 'user.deactivate'"),
        std::vector<std::string>(2, "target=" + staff.doctor.id));
}

// Each change commits whole or not at all: with its last statement (the audit
// row) failing, nothing of the change stays, sessions included.
TEST(AdminUsers, AChangeWhoseAuditRowFailsLeavesNothingBehind)
{
    struct Case {
        char const* action;
        http::verb method;
        std::optional<std::string> body;
    };
    // The update changes name, role, state and password at once, so whichever part survived the
    // failure would show in the comparison.
    Case const cases[] = {
        { "user.update", patch, R"({"display_name":"New","role":"nurse","active":false,"password":"new password"})" },
        { "user.deactivate", del, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        Staff staff;
        // The trigger fails only the audit insert of the action under test. In SQLite,
        // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the
        // earlier writes vanish only if the route rolls the transaction back itself.
        staff.clinic.exec(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON audit_log WHEN NEW.action = '{}' "
                                      "BEGIN SELECT RAISE(ABORT, 'audit write refused'); END",
            c.action));
        // The query is kept as text so that the same one can run before and after the request.
        auto account = "SELECT display_name || role || active || password_hash FROM users WHERE id = '" + staff.doctor.id + "'";
        auto before = staff.clinic.texts(account);
        auto reply = staff.as_admin(c.method, "/" + staff.doctor.id, c.body);
        EXPECT_EQ(reply.status_code(), 500u);
        EXPECT_EQ(reply.body, error_body("database error: audit write refused", "internal"));
        EXPECT_EQ(staff.clinic.texts(account), before);
        // 403 means the session is still accepted, so its deletion was undone along with the rest.
        EXPECT_EQ(staff.doctor_session_status(0), 403u);
    }
}

// The realtime connections of an account end with its sessions.
TEST(AdminUsersBlackBox, NewPasswordAndDeactivationCloseRealtimeConnections)
{
    auto server = test::ServerProcess::start();
    auto const port = server->port();
    auto json_of = [](test::HttpResponse const& reply) { return nlohmann::json::parse(reply.body); };
    // A new server has no accounts, so bootstrap supplies the administrator whose token signs the
    // later requests.
    auto admin = json_of(test::http_post_json(port, "/api/admin/bootstrap", R"({"email":"a@c.t","display_name":"A","password":"admin password"})"));
    Headers bearer { { "authorization", "Bearer " + admin["token"].get<std::string>() } };
    auto doctor = json_of(test::http_post_json(port, "/api/admin/users", create_body("d@c.t", "D", "doctor", "old password"), bearer));
    auto doctor_path = "/api/admin/users/" + doctor["id"].get<std::string>();

    // Logs in through the real route, so the second call also proves that the new password works.
    // Reading the first message before returning makes sure the server has taken up the
    // connection; otherwise the change could come first and the wait would test nothing.
    auto connect = [&](std::string const& password) {
        auto login = json_of(test::http_post_json(port, "/api/auth/login", ordered_json({ { "email", "d@c.t" }, { "password", password } }).dump()));
        auto socket = test::WsClient::connect(port, "/api/realtime?token=" + login["token"].get<std::string>());
        socket->expect(); // welcome
        return socket;
    };
    // Works on a copy of bearer, so the content type added for one request does not stay for the
    // next. DELETE sends neither a body nor that header.
    auto change = [&](std::string const& method, std::string body) {
        auto headers = bearer;
        if (!body.empty())
            headers.emplace_back("content-type", "application/json");
        return test::http_request(port, { method, doctor_path, std::move(body), headers }).status;
    };

    auto first = connect("old password");
    EXPECT_EQ(change("PATCH", R"({"password":"new password"})"), 200u);
    // The server must close the socket by itself within five seconds; the client sends nothing to
    // bring it about.
    EXPECT_TRUE(first->wait_closed(std::chrono::seconds(5)).has_value());

    // The password change closed the first connection, so deactivation needs one of its own to
    // end.
    auto second = connect("new password");
    EXPECT_EQ(change("DELETE", ""), 200u);
    EXPECT_TRUE(second->wait_closed(std::chrono::seconds(5)).has_value());
}

} // namespace
} // namespace velmora
