// The first administrator from the command line: the up-front check of the
// two options, creation on an empty database only, and all-or-nothing writes.

#include "auth/bootstrap.hpp"
#include "auth/password.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <variant>

namespace velmora {
namespace {

using test::must;

// Runs the check on its own, with no database: a row gives both options and either the e-mail that
// must come back or nothing for a refusal. The floor is eight characters, not bytes: seven é fill
// 14 bytes and are refused, eight fill 16 and pass.
TEST(BootstrapCredentials, TrimmedEmailAndPasswordFloor)
{
    struct Case {
        std::string_view name;
        std::string email;
        std::string password;
        std::optional<std::string> stored_email; // nothing: refused
    } const cases[] = {
        { "plain", "admin@clinic.test", "password", "admin@clinic.test" },
        { "case kept, ASCII blanks trimmed", "  Admin@Clinic.test\t", "password", "Admin@Clinic.test" },
        { "Unicode white space trimmed", "\u3000admin@clinic.test\u00A0\u2003", "password", "admin@clinic.test" },
        { "only white space", " \u00A0 ", "password", std::nullopt },
        { "empty", "", "password", std::nullopt },
        { "seven characters", "a@b", "passwor", std::nullopt },
        { "seven characters in fourteen bytes", "a@b", "ééééééé", std::nullopt },
        { "eight characters in sixteen bytes", "a@b", "éééééééé", "a@b" },
        { "eight blanks count as a password", "a@b", "        ", "a@b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validate_bootstrap_credentials(c.email, c.password);
        // A refused row ends here, since there is no value to compare below.
        if (!c.stored_email) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        // ASSERT stops the test before the two lines below would read a value that is not there.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->email, *c.stored_email);
        EXPECT_EQ(result->password, c.password) << "the password is never trimmed";
    }
}

TEST(BootstrapAdmin, CreatesOnceOnAnEmptyDatabase)
{
    auto database = must(Database::open_in_memory());
    // The blanks around the e-mail let the checks below show that the trimmed form reaches the
    // outcome, the user row and the audit details.
    auto outcome = must(ensure_bootstrap_admin(*database, " Boss@Clinic.test ", "first-password"));
    ASSERT_TRUE(std::holds_alternative<BootstrapCreated>(outcome));
    auto created = std::get<BootstrapCreated>(outcome);
    EXPECT_EQ(created.email, "Boss@Clinic.test");

    {
        // The block gives the lock back before the second call, which is handed the database and
        // not this guard.
        auto guard = database->lock();
        // In SQL a NULL operand makes the whole || chain NULL, so a column left unset would fail
        // this comparison too.
        EXPECT_EQ(test::query_texts(*guard, "SELECT id || '|' || email || '|' || display_name || '|' || role || '|' || active FROM users"),
            (std::vector<std::string> { created.user_id + "|Boss@Clinic.test|Clinic Admin|admin|1" }));
        // The ip is NULL for a command-line start, hence the coalesce; without it the whole text
        // would be NULL.
        EXPECT_EQ(test::query_texts(*guard, "SELECT actor_user_id || '|' || action || '|' || details || '|' || coalesce(ip, 'NULL') FROM audit_log"),
            (std::vector<std::string> { created.user_id + "|bootstrap_admin|email=Boss@Clinic.test|NULL" }));
        // The salt differs from run to run, so the hash is verified against the password and not
        // compared with a fixed text.
        auto hash = test::query_texts(*guard, "SELECT password_hash FROM users").at(0);
        EXPECT_TRUE(must(verify_password("first-password", hash)));
    }
    // A version 4 UUID in lower case: the third group starts with 4, the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(created.user_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << created.user_id;

    // These credentials are valid, so the skip can come only from the user already stored.
    auto again = must(ensure_bootstrap_admin(*database, "other@clinic.test", "second-password"));
    EXPECT_TRUE(std::holds_alternative<BootstrapSkipped>(again));
    auto guard = database->lock();
    EXPECT_EQ(test::query_integer(*guard, "SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(test::query_integer(*guard, "SELECT COUNT(*) FROM audit_log"), 1);
}

TEST(BootstrapAdmin, ADeactivatedAccountClosesIt)
{
    auto database = must(Database::open_in_memory());
    {
        auto guard = database->lock();
        // Neither an administrator nor active: a single user row of this kind is enough for the
        // start to be skipped.
        test::Seed(*guard).user({ .role = "nurse", .active = false });
    }
    auto outcome = must(ensure_bootstrap_admin(*database, "boss@clinic.test", "first-password"));
    EXPECT_TRUE(std::holds_alternative<BootstrapSkipped>(outcome));
    auto guard = database->lock();
    EXPECT_EQ(test::query_integer(*guard, "SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(test::query_integer(*guard, "SELECT COUNT(*) FROM audit_log"), 0);
}

TEST(BootstrapAdmin, InvalidCredentialsWriteNothing)
{
    auto database = must(Database::open_in_memory());
    // Five characters, below the floor of eight, with a good e-mail. The result is not unwrapped
    // with must, because the error is what is being tested.
    auto outcome = ensure_bootstrap_admin(*database, "boss@clinic.test", "short");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ApiErrorKind::BadRequest);
    auto guard = database->lock();
    EXPECT_EQ(test::query_integer(*guard, "SELECT COUNT(*) FROM users"), 0);
}

// The user row and its audit row commit together: a failing audit insert
// leaves no account behind, so the next start tries again.
TEST(BootstrapAdmin, FailingAuditRowLeavesNoAccount)
{
    auto database = must(Database::open_in_memory());
    {
        auto guard = database->lock();
        // ABORT takes back the failing insert alone and leaves earlier changes of an open
        // transaction in place, so a user row written before it disappears only if the code rolls
        // back.
        must(guard->exec_batch("CREATE TEMP TRIGGER audit_down BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit down'); END;"));
    }
    auto outcome = ensure_bootstrap_admin(*database, "boss@clinic.test", "first-password");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ApiErrorKind::Db);
    // SQLite's own text must survive in the message, which shows that the trigger, and no other
    // database error, caused the refusal.
    EXPECT_NE(outcome.error().message().find("audit down"), std::string::npos) << outcome.error().message();

    auto guard = database->lock();
    EXPECT_EQ(test::query_integer(*guard, "SELECT COUNT(*) FROM users"), 0);
    must(guard->exec_batch("DROP TRIGGER audit_down"));
}

} // namespace
} // namespace velmora
