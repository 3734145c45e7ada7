// The public routes (/, /health, /version, /api/meta) and the web admin
// pages, called through their route groups without a socket.

#include "app_state.hpp"
#include "db/database.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "routes/admin_pages.hpp"
#include "routes/api_meta.hpp"
#include "routes/root_routes.hpp"
#include "test_support/run_handler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {
namespace {

// Calls the handlers of the route groups directly and compares their replies, the JSON byte for
// byte and the pages by the fragments they must hold. The fixture keeps an in-memory database in
// m_state and replaces it before each test. Tests add rows or break the schema first, and get()
// then looks up the route and runs its handler on that same state. Free helpers below pick the
// content type, line ends and element tags out of a reply.
struct UserRow {
    std::string email;
    std::string role;
    int active = 1;
};

class PublicRoutesTest : public ::testing::Test {
protected:
    // The work sits in reset_database() so that a test can also start over between the cases of
    // its table.
    void SetUp() override { reset_database(); }

    // Starts over on an empty database with the full schema.
    void reset_database()
    {
        auto database = Database::open_in_memory();
        // A fatal check in a helper leaves only the helper. GoogleTest still skips the test body
        // when the failure happens during SetUp().
        ASSERT_TRUE(database.has_value()) << database.error().message();
        m_state.db = *database;
    }

    void add_user(UserRow const& user)
    {
        // Static, so ids stay different across tests and databases. The number added has 12
        // digits, the length of a UUID's last group: the first user gets
        // 00000000-0000-4000-8000-100000000001.
        static int next_id = 0;
        // Held until the helper returns, so it is released before a test goes on to call get().
        auto connection = m_state.db->lock();
        auto inserted = connection->execute(
            "INSERT INTO users (id, email, display_name, role, password_hash, active) VALUES (?, ?, ?, ?, ?, ?)",
            "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++next_id), user.email,
            "Test " + user.email, user.role, "not-a-real-hash", user.active);
        ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    }

    void run_sql(std::string const& sql)
    {
        auto connection = m_state.db->lock();
        auto result = connection->exec_batch(sql);
        ASSERT_TRUE(result.has_value()) << result.error().message();
    }

    // GET `path` on `router`; the route must exist.
    Reply get(Router const& router, std::string_view path)
    {
        // Paths are relative to the route group: the test asks api_meta_router for "/meta", not
        // "/api/meta".
        auto lookup = router.find(http::verb::get, path);
        // Points into `lookup`, which therefore has to live until the handler has run.
        auto const* found = std::get_if<Router::Found>(&lookup);
        // ASSERT macros need a function that returns void, so a missing route is reported by
        // throwing.
        if (found == nullptr)
            throw std::runtime_error("no GET route for " + std::string(path));
        auto request = make_request(http::verb::get, std::string(path));
        // The handler is run without the request pipeline, so a reply holds only what the handler
        // itself set.
        return test::run_handler(*found->handler, m_state, request);
    }

    AppState m_state;
};

std::string content_type(Reply const& reply)
{
    // A reply without the header gives "", so the comparison in the test fails with a readable
    // message.
    auto found = reply.headers.find(http::field::content_type);
    return found == reply.headers.end() ? std::string() : std::string(found->value());
}

// True when every line of `text` ends with CRLF, the last one included.
bool has_only_crlf_line_ends(std::string_view text)
{
    // Empty text fails as well, so a page without content cannot pass the line end check.
    if (text.empty() || !text.ends_with("\r\n"))
        return false;
    // Looks at both halves of the pair. In "a\nb\r\n" the first line feed has 'a' before it, and
    // in "a\rb\r\n" the first return has 'b' after it; both give false. The index tests come
    // first, so neither end of the text is overrun.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

// The opening tag of the element with `id`, or "" when there is none.
std::string_view tag_with_id(std::string_view html, std::string_view id)
{
    // The quotes are part of the search, so "backup" would not match id="backupForm".
    auto at = html.find("id=\"" + std::string(id) + "\"");
    if (at == std::string_view::npos)
        return {};
    // Goes back to the nearest '<' and forward to the next '>'. For <input id="email" required>
    // the whole tag is returned. This relies on there being no '>' in an attribute value after the
    // id.
    auto open = html.rfind('<', at);
    auto close = html.find('>', at);
    return html.substr(open, close - open + 1);
}

//---- JSON routes ----

TEST_F(PublicRoutesTest, JsonRoutesAnswerExactBytes)
{
    struct Case {
        // A function and not a router, so each case builds its own when it runs.
        Router (*router)();
        std::string_view path;
        std::string_view body;
    };
    // Whole bodies are compared, so the order of the keys and the lack of blanks count too. The
    // meta reply shows no users because SetUp() has just opened an empty database.
    Case const cases[] = {
        { root_router, "/health", R"({"status":"ok"})" },
        { root_router, "/version", R"({"name":"velmora-server","version":"0.1.0"})" },
        { api_meta_router, "/meta", R"({"name":"velmora-server","needs_bootstrap":true,"user_count":0,"version":"0.1.0"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = get(c.router(), c.path);
        EXPECT_EQ(reply.status, http::status::ok);
        EXPECT_EQ(content_type(reply), "application/json");
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(PublicRoutesTest, MetaCountsEveryAccountAndNeedsBootstrapOnlyWhenEmpty)
{
    struct Case {
        std::string_view name;
        std::vector<UserRow> users;
        std::string_view body;
    };
    // Accounts count whether active or not: a single deactivated one already gives user_count 1
    // and turns needs_bootstrap off.
    Case const cases[] = {
        { "no account", {}, R"({"name":"velmora-server","needs_bootstrap":true,"user_count":0,"version":"0.1.0"})" },
        { "one deactivated account",
            { { "gone@clinic.test", "nurse", 0 } },
            R"({"name":"velmora-server","needs_bootstrap":false,"user_count":1,"version":"0.1.0"})" },
        { "active admin and deactivated doctor",
            { { "admin@clinic.test", "admin", 1 }, { "doc@clinic.test", "doctor", 0 } },
            R"({"name":"velmora-server","needs_bootstrap":false,"user_count":2,"version":"0.1.0"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh database the accounts would add up, and the last case would report 1 + 2
        // = 3 users instead of 2.
        reset_database();
        for (auto const& user : c.users)
            add_user(user);
        auto reply = get(api_meta_router(), "/meta");
        EXPECT_EQ(reply.status, http::status::ok);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(PublicRoutesTest, MetaAnswersTheDbErrorReplyWhenTheQueryFails)
{
    // With the table gone the count query fails inside the handler, a simple way to reach its
    // error reply. SQLite's own message is part of the expected body.
    run_sql("DROP TABLE users;");
    auto reply = get(api_meta_router(), "/meta");
    EXPECT_EQ(reply.status, http::status::internal_server_error);
    EXPECT_EQ(content_type(reply), "application/json");
    EXPECT_EQ(reply.body, R"({"error":"database error: no such table: users","code":"internal"})");
}

//---- pages ----

TEST_F(PublicRoutesTest, PagesAreFixedTextsWithCrlfLineEnds)
{
    struct Case {
        Router (*router)();
        std::string_view path;
        std::string_view content_type;
        // Searched for one by one, so neither their order nor how often they occur matters. No
        // fragment may run over a line end, since the pages break lines with CRLF.
        std::vector<std::string_view> must_contain;
    };
    // Two cases ask for "/": the router decides whether that is the landing page or the admin
    // page. The script fragments fix the routes it calls, the form field names it sends and the
    // messages it shows, so rewording the page means changing this table too.
    Case const cases[] = {
        { root_router, "/", "text/html; charset=utf-8",
            {
                "<!doctype html>",
                "<html lang=\"en\">",
                "<title>Velmora Server</title>",
                "<link rel=\"stylesheet\" href=\"/admin/style.css\">",
                "<body class=\"landing\">",
                "<h1>Velmora Server</h1>",
                "The clinic server is running.",
                "<a href=\"/admin\">Admin dashboard</a>",
                "<a href=\"/health\">Health check</a>",
                "<a href=\"/api/meta\">API metadata</a>",
                "<p class=\"hint\">",
                "<code>/api</code>",
            } },
        { admin_pages_router, "/", "text/html; charset=utf-8",
            {
                "<!doctype html>",
                "<html lang=\"en\">",
                "<title>Velmora Admin</title>",
                "<link rel=\"stylesheet\" href=\"/admin/style.css\">",
                "Velmora Admin</div>",
                "id=\"status\">checking…</",
                "id=\"version\">—</",
                "id=\"userCount\">—</",
                "id=\"listening\">—</",
                "id=\"bootstrap\">—</",
                "Server status",
                "Bootstrap admin needed?",
                "Sign in</button>",
                "Create encrypted backup…</button>",
                "Restore</button>",
                "Destructive:",
                "<th>Time</th><th>Actor</th><th>Action</th><th>Details</th>",
                // The script's keys and the texts it shows.
                "sessionStorage",
                "\"velmora-admin-token\"",
                "\"/api/meta\"",
                "\"/api/auth/login\"",
                "\"/api/admin/backup\"",
                "\"/api/admin/restore\"",
                "\"online\", \"ok\"",
                "\"offline\", \"err\"",
                "\"login failed\"",
                "\"only admin users can use this dashboard\"",
                "\"Building backup…\"",
                "\"Error: \"",
                "\"backup failed\"",
                "\"velmora-backup.vmbak\"",
                "\"Saved \" + name + \" (\" + file.size.toLocaleString() + \" bytes).\"",
                "\"Restoring…\"",
                "\"restore failed\"",
                "form.append(\"file\", file)",
                "form.append(\"password\",",
                "\"Restored \" + restored.user_count + \" users, \" + restored.notebook_count",
                "\" notebooks, \" + restored.note_count + \" notes. Restart the server now.\"",
            } },
        { admin_pages_router, "/style.css", "text/css; charset=utf-8",
            {
                "--bg: #f7f6f3;",
                "--card: #ffffff;",
                "--ink: #1a1d22;",
                "--muted: #5b6271;",
                "--accent: #0e7c7b;",
                "--accent-strong: #096867;",
                "--danger: #b91c1c;",
                "--border: rgba(15, 23, 42, 0.08);",
                "max-width: 720px;",
                "max-width: 320px;",
                "#status.ok",
                "#status.err",
                "body.landing",
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = get(c.router(), c.path);
        EXPECT_EQ(reply.status, http::status::ok);
        EXPECT_EQ(content_type(reply), c.content_type);
        // Checks the whole reply, so one bare line feed anywhere in the page or stylesheet is
        // enough to fail.
        EXPECT_TRUE(has_only_crlf_line_ends(reply.body));
        for (auto needle : c.must_contain)
            EXPECT_NE(reply.body.find(needle), std::string::npos) << "missing: " << needle;
    }
}

TEST_F(PublicRoutesTest, AdminPageFormsCarryTheirAttributes)
{
    struct Case {
        std::string_view id;
        std::vector<std::string_view> attributes;
    };
    // An empty list only asks that the element exists. The cards marked admin-only must also carry
    // `hidden` in the markup as served, before any script has run.
    Case const cases[] = {
        { "loginForm", {} },
        { "email", { "type=\"email\"", "required" } },
        { "password", { "type=\"password\"", "required" } },
        { "loginError", { "class=\"error\"" } },
        { "actions", { "admin-only", "hidden" } },
        { "backupForm", {} },
        { "backupPassword", { "type=\"password\"", "minlength=\"8\"", "required", "placeholder=\"≥ 8 chars\"" } },
        { "backupResult", {} },
        { "restoreCard", { "admin-only", "hidden" } },
        { "restoreForm", {} },
        { "restoreFile", { "type=\"file\"", "accept=\".vmbak\"", "required" } },
        { "restorePassword", { "type=\"password\"", "required" } },
        { "restoreResult", {} },
        { "auditCard", { "admin-only", "hidden" } },
        { "auditTable", {} },
    };
    // Kept in a variable because the tags found below are views into this text.
    auto page = get(admin_pages_router(), "/").body;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto tag = tag_with_id(page, c.id);
        // Stops the test at a missing id, where each attribute would otherwise be reported as
        // lacking on an empty tag.
        ASSERT_FALSE(tag.empty()) << "no element with this id";
        for (auto attribute : c.attributes)
            EXPECT_NE(tag.find(attribute), std::string_view::npos) << tag << " lacks " << attribute;
    }
}

TEST_F(PublicRoutesTest, AdminPageNeverInsertsTextAsMarkup)
{
    // Reply texts (error messages, file names, counts) must not become HTML.
    auto page = get(admin_pages_router(), "/").body;
    // Each of these makes the browser parse a string as HTML, so the page must not mention them at
    // all, not even in a script comment.
    for (std::string_view sink : { "innerHTML", "outerHTML", "insertAdjacentHTML", "document.write" })
        EXPECT_EQ(page.find(sink), std::string::npos) << sink;
    // A page that shows no reply text would pass the loop above too. This asks that the script
    // does set text, in the way that is not parsed as markup.
    EXPECT_NE(page.find("textContent"), std::string::npos);
}

} // namespace
} // namespace velmora
