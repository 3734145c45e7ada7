// The audit log query: filters, paging, order and the entry record.

#include "db/data_dir.hpp"
#include "db/migration_scripts.hpp"
#include "db/migrations.hpp"
#include "test_support/admin_clinic.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::AdminClinic;

// Signs in an admin and fills the log with six rows of fixed ids and times. The expected totals of
// 6 also rely on add_user and sign_in logging nothing themselves.
class AdminAuditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ada = clinic.add_user({ .role = Role::Admin, .display_name = "Ada" });
        token = clinic.sign_in(ada);
        doc = clinic.add_user({ .role = Role::Doctor, .display_name = "Doc" });
        // ids 1 and 2 share a second; 4 names an actor whose row is gone.
        clinic.exec(fmt::format(
            "INSERT INTO audit_log (id, ts, actor_user_id, action, note_id, notebook_id, details, ip) VALUES "
            "(1, '2024-01-01 10:00:00', '{0}', 'user.create', NULL, NULL, 'email=a role=nurse', NULL),"
            "(2, '2024-01-01 10:00:00', '{1}', 'login', NULL, NULL, NULL, '10.0.0.9'),"
            "(3, '2024-01-02 09:00:00', NULL, 'user create', NULL, NULL, NULL, NULL),"
            "(5, '2024-01-03 12:00:00', '{0}', 'note.update', 'n-1', 7, 'title', NULL),"
            "(6, '2023-12-31 23:59:59', '{1}', 'user.create', NULL, NULL, NULL, NULL);"
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO audit_log (id, ts, actor_user_id, action) VALUES (4, '2024-01-02 10:00:00', 'gone-user', 'login');"
            "PRAGMA foreign_keys = ON;",
            ada.id, doc.id));
    }

    // The query includes its leading '?', or is empty for none. Only replies with status 200 are
    // expected here; refused queries call the clinic directly.
    nlohmann::ordered_json audit(std::string const& query)
    {
        auto reply = clinic.call(http::verb::get, "/api/admin/audit" + query, token);
        EXPECT_EQ(reply.status_code(), 200u) << query << ": " << reply.body;
        return test::body_json(reply);
    }

    static std::vector<std::int64_t> ids_of(nlohmann::ordered_json const& page)
    {
        std::vector<std::int64_t> ids;
        for (auto const& entry : page["entries"])
            ids.push_back(entry["id"].get<std::int64_t>());
        return ids;
    }

    AdminClinic clinic;
    AuthUser ada, doc;
    std::string token;
};

TEST_F(AdminAuditTest, FiltersAndPaging)
{
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
        // Rows matching the filters before paging, so an offset past the end still reports 6.
        std::int64_t total;
    };
    // By time the rows run 5, 4, 3, 2, 1, 6, so offset 3 with limit 1 gives 2. A limit of 0 or
    // less acts as 1 and a negative offset as 0. %2B2 decodes to "+2" and reads as 2, while a bare
    // '+' decodes to a space and so finds row 3. An empty action is a filter that matches nothing,
    // not a missing filter. Unknown parameters are ignored.
    std::vector<Case> const cases = {
        { "", { 5, 4, 3, 2, 1, 6 }, 6 },
        // Rows of one second come newest id first, so pages neither repeat nor skip.
        { "?limit=1&offset=3", { 2 }, 6 },
        { "?limit=1&offset=4", { 1 }, 6 },
        { "?limit=0", { 5 }, 6 },
        { "?limit=-5&offset=-3", { 5 }, 6 },
        { "?limit=-9223372036854775808", { 5 }, 6 },
        { "?limit=%2B2", { 5, 4 }, 6 },
        { "?offset=100", {}, 6 },
        { "?action=user.create", { 1, 6 }, 2 },
        { "?action=user", {}, 0 },
        { "?action=", {}, 0 },
        { "?action=user+create", { 3 }, 1 },
        { "?action=user%2Ecreate&limit=1&offset=1", { 6 }, 2 },
        { "?actor=" + ada.id, { 5, 1 }, 2 },
        { "?actor=" + doc.id + "&action=login", { 2 }, 1 },
        { "?actor=user1%40clinic.test", {}, 0 },
        { "?actor=gone-user", { 4 }, 1 },
        { "?unknown=1&token=" + token, { 5, 4, 3, 2, 1, 6 }, 6 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto page = audit(c.query);
        EXPECT_EQ(ids_of(page), c.ids);
        EXPECT_EQ(page["total"], c.total);
    }
}

TEST_F(AdminAuditTest, EntryRecord)
{
    // Renaming Ada after her rows were logged shows that the name is looked up when the log is
    // read.
    clinic.exec("UPDATE users SET display_name = 'Ada Lovelace' WHERE id = '" + ada.id + "'");
    // Three entries, ids 5, 4 and 3, cover the three actor cases in turn: present, row gone, and
    // none.
    auto page = audit("?limit=3");
    // ordered_json keeps its keys in order, so this check and the dump comparison below fix the
    // order of the fields as well as their values.
    EXPECT_EQ(page.begin().key(), "entries");
    // The actor's present name; null without an actor or its row.
    EXPECT_EQ(page["entries"][0].dump(),
        nlohmann::ordered_json({ { "id", 5 }, { "ts", "2024-01-03 12:00:00" }, { "actor_user_id", ada.id }, { "actor_display_name", "Ada Lovelace" },
                                   { "action", "note.update" }, { "note_id", "n-1" }, { "notebook_id", 7 }, { "details", "title" }, { "ip", nullptr } })
            .dump());
    EXPECT_EQ(page["entries"][1]["actor_user_id"], "gone-user");
    EXPECT_TRUE(page["entries"][1]["actor_display_name"].is_null());
    EXPECT_TRUE(page["entries"][2]["actor_user_id"].is_null());
    EXPECT_TRUE(page["entries"][2]["actor_display_name"].is_null());
}

TEST_F(AdminAuditTest, PageSizeIsBounded)
{
    // Adds 1200 rows to the fixture's 6, hence the total of 1206 below.
    clinic.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                "INSERT INTO audit_log (action) SELECT 'bulk' FROM n");
    struct Case {
        std::string query;
        std::size_t entries;
    };
    // Without a limit a page holds 100 entries, and 5000 is cut to 1000. Offset 1200 leaves 1206 -
    // 1200 = 6 rows, fewer than the 999 asked for.
    Case const cases[] = { { "", 100 }, { "?limit=5000", 1000 }, { "?limit=1000", 1000 }, { "?limit=999&offset=1200", 6 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto page = audit(c.query);
        EXPECT_EQ(page["entries"].size(), c.entries);
        EXPECT_EQ(page["total"], 1206);
    }
}

TEST_F(AdminAuditTest, UnreadableNumbersAreRefused)
{
    // Unlike limits that are merely out of range, these are refused: the twenty-digit number does
    // not fit 64 bits, %20 puts a space before the digit, and an empty offset does not fall back
    // to a default.
    for (std::string query : { "?limit=abc", "?offset=1.5", "?limit=99999999999999999999", "?limit=%201", "?offset=" }) {
        SCOPED_TRACE(query);
        auto reply = clinic.call(http::verb::get, "/api/admin/audit" + query, token);
        EXPECT_EQ(reply.status_code(), 400u);
        EXPECT_TRUE(reply.body.starts_with("Failed to deserialize query string: ")) << reply.body;
    }
}

// The totals come from per-(action, actor) counts kept by triggers; they must
// agree with counting the log itself after every kind of change.
std::vector<std::string> kept_counts(DbConnection& db)
{
    // Counts of 0 are skipped because GROUP BY yields no group for a pair without rows. ifnull is
    // needed since joining NULL with || would make the whole text NULL.
    return test::query_texts(db, "SELECT action || '/' || ifnull(actor_user_id, 'NULL') || '/' || n FROM audit_log_counts WHERE n != 0 ORDER BY 1");
}
std::vector<std::string> counted_log(DbConnection& db)
{
    return test::query_texts(db, "SELECT action || '/' || ifnull(actor_user_id, 'NULL') || '/' || COUNT(*) FROM audit_log GROUP BY action, actor_user_id ORDER BY 1");
}

TEST(AuditCounts, FollowInsertsDeletesUpdatesAndRemovedActors)
{
    auto database = test::must(Database::open_in_memory());
    auto db = database->lock();
    test::Seed seed(*db);
    auto ann = seed.user();
    auto bob = seed.user();
    struct Step {
        char const* name;
        std::string sql;
    };
    // The steps build on each other, so their order matters. The inserts take ids 1 to 6; deleting
    // 1 and 4 removes one login of Ann's and one without an actor. Row 3 then moves from Bob to no
    // actor, so when Bob's user row goes, only row 6 still names him.
    Step const steps[] = {
        { "inserts", fmt::format("INSERT INTO audit_log (actor_user_id, action) VALUES ('{0}', 'login'), ('{0}', 'login'), ('{1}', 'login'), "
                                 "(NULL, 'login'), (NULL, 'login'), ('{1}', 'note.update')", ann.id, bob.id) },
        { "delete", "DELETE FROM audit_log WHERE id IN (1, 4)" },
        { "new action", "UPDATE audit_log SET action = 'user.update' WHERE id = 2" },
        { "no actor any more", "UPDATE audit_log SET actor_user_id = NULL WHERE id = 3" },
        { "user row removed", fmt::format("DELETE FROM sessions; DELETE FROM users WHERE id = '{}'", bob.id) },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        test::must(db->exec_batch(step.sql));
        EXPECT_EQ(kept_counts(*db), counted_log(*db));
    }
}

TEST(AuditCounts, UpgradeCountsTheRowsAlreadyLogged)
{
    test::TempDir dir;
    auto path = database_path(dir.path());
    {
        test::RawConnection raw(path);
        // Stops at version 4 so that the rows below are in the log before Database::open applies
        // the later migrations.
        test::must(apply_migrations_up_to(*raw, 4));
        // Each third row has no actor, 10 of the 30; the others alternate by parity. Row 3 becomes
        // NULL with a3, and row 4 becomes u0 with a0.
        test::must(raw->exec_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                   "INSERT INTO audit_log (actor_user_id, action) SELECT CASE WHEN i % 3 = 0 THEN NULL ELSE 'u' || (i % 2) END, "
                                   "'a' || (i % 4) FROM n"));
    }
    auto database = test::must(Database::open(path));
    auto db = database->lock();
    EXPECT_EQ(test::must(read_schema_version(*db)), current_schema_version);
    EXPECT_EQ(kept_counts(*db), counted_log(*db));
    // Two empty lists would also compare equal; the sum shows that all 30 earlier rows were
    // counted.
    EXPECT_EQ(test::query_integer(*db, "SELECT SUM(n) FROM audit_log_counts"), 30);
}

} // namespace
} // namespace velmora
