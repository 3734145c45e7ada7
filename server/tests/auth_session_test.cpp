// Sessions: the token's form, what is stored for it, the lookup's check
// order, and the one place that deletes session rows.

#include "auth/session.hpp"
#include "core/time_format.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::must;

// Exercises the session functions against an in-memory database: creating, looking up and ending
// sessions, then role parsing and the two JSON forms of a user. Each session test opens its own
// database and passes one held guard to every call, so no rows carry over. Creation hands out the
// raw token while the table holds session_key(token); lookup and deletion take the raw token, and
// deletion reports keys. This helper turns text into fixed times for the functions ending in _at,
// so expiry checks don't depend on the clock, and it throws on text it can't parse.
std::chrono::system_clock::time_point at(std::string_view text)
{
    auto parsed = parse_rfc3339(text);
    if (!parsed)
        throw std::runtime_error(parsed.error().message);
    return parsed->to_clock().value();
}

TEST(Session, TokenIsUrlSafeAndStoredOnlyAsItsHash)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    auto user = seed.user();

    // A set drops duplicates, so a size of 3 after the loop proves that the three tokens differ
    // even though user, agent and address are the same.
    std::set<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
        auto session = must(create_session(*guard, user.id, std::string("agent"), std::string("10.0.0.9")));
        // regex_match has to cover the whole string, so padding, a longer token or a character
        // outside this alphabet fails.
        EXPECT_TRUE(std::regex_match(session.token, std::regex("[A-Za-z0-9_-]{43}"))) << session.token;
        tokens.insert(session.token);
    }
    EXPECT_EQ(tokens.size(), 3u);

    auto stored = test::query_texts(*guard, "SELECT token FROM sessions ORDER BY rowid");
    ASSERT_EQ(stored.size(), 3u);
    for (auto const& key : stored) {
        // A SHA-256 digest has 32 bytes, written here as two lowercase hex digits each, hence 64.
        EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
        EXPECT_EQ(tokens.count(key), 0u) << "a token is stored in the clear";
    }
    // Tokens are matched by value, not position: the set sorts them by text while the rows come in
    // rowid order. A count of 1 means each token has exactly one row.
    for (auto const& token : tokens)
        EXPECT_EQ(std::count(stored.begin(), stored.end(), session_key(token)), 1);
    EXPECT_EQ(test::query_texts(*guard, "SELECT user_agent || ' ' || ip FROM sessions LIMIT 1"), (std::vector<std::string> { "agent 10.0.0.9" }));

    // The key is a plain SHA-256: a copied database cannot be turned back into tokens.
    EXPECT_EQ(session_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Session, ExpiresTwelveHoursAfterCreationWrittenWithNumericOffset)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    auto user = seed.user();

    auto created = at("2024-05-06T07:08:09.120+00:00");
    auto session = must(create_session_at(*guard, user.id, std::nullopt, std::nullopt, created));
    EXPECT_EQ(session.expires_at, created + 12h);
    // 07:08:09.120 plus 12 hours is 19:08:09.120. The comparison is on the text, so the trailing
    // zero of the fraction and +00:00 instead of Z are part of what is fixed.
    EXPECT_EQ(test::query_texts(*guard, "SELECT expires_at FROM sessions"), (std::vector<std::string> { "2024-05-06T19:08:09.120+00:00" }));
    // In SQL, joining with NULL gives NULL, so coalesce makes the missing values visible. It also
    // tells NULL from an empty string, which would add nothing to the text.
    EXPECT_EQ(test::query_texts(*guard, "SELECT coalesce(user_agent, 'NULL') || coalesce(ip, 'NULL') FROM sessions"), (std::vector<std::string> { "NULLNULL" }));

    // Using the session does not move its expiry.
    ASSERT_TRUE(must(lookup_session_at(*guard, session.token, created + 1h)).has_value());
    EXPECT_EQ(test::query_texts(*guard, "SELECT expires_at FROM sessions"), (std::vector<std::string> { "2024-05-06T19:08:09.120+00:00" }));
}

// What the lookup gives, in its check order: no row, inactive user, bad
// expiry text, expiry (strictly before now), bad role.
TEST(Session, LookupChecksInOrder)
{
    auto const now = at("2024-06-01T12:00:00+00:00");
    enum class Outcome { User, Nothing, Error };
    // The defaults describe a live session of an active doctor, expiring 12 hours after now, so
    // each case names only what differs. Designated initializers must follow the order of these
    // fields; moving a field breaks the cases that set it.
    struct Case {
        std::string_view name;
        std::string role = "doctor";
        bool active = true;
        std::string expires_at = "2024-06-02T00:00:00+00:00";
        bool known_token = true;
        Outcome outcome = Outcome::User;
        std::string error = {};
    } const cases[] = {
        { .name = "live session" },
        { .name = "unknown token", .known_token = false, .outcome = Outcome::Nothing },
        { .name = "inactive user", .active = false, .outcome = Outcome::Nothing },
        { .name = "inactive user wins over a bad expiry", .active = false, .expires_at = "soon", .outcome = Outcome::Nothing },
        { .name = "inactive user wins over a bad role", .role = "wizard", .active = false, .outcome = Outcome::Nothing },
        { .name = "expiry equal to now is live", .expires_at = "2024-06-01T12:00:00+00:00" },
        { .name = "same instant in another offset is live", .expires_at = "2024-06-01T14:00:00+02:00" },
        { .name = "a nanosecond before now is expired", .expires_at = "2024-06-01T11:59:59.999999999+00:00", .outcome = Outcome::Nothing },
        { .name = "expired in another offset", .expires_at = "2024-06-01T13:59:00+02:00", .outcome = Outcome::Nothing },
        { .name = "expiry with Z is read", .expires_at = "2024-06-01T12:00:01Z" },
        { .name = "unparsable expiry", .expires_at = "tomorrow", .outcome = Outcome::Error, .error = "internal: invalid RFC 3339 time" },
        { .name = "unparsable expiry before bad role", .role = "wizard", .expires_at = "tomorrow", .outcome = Outcome::Error, .error = "internal: invalid RFC 3339 time" },
        { .name = "expired before bad role", .role = "wizard", .expires_at = "2024-01-01T00:00:00+00:00", .outcome = Outcome::Nothing },
        { .name = "bad role", .role = "Admin", .outcome = Outcome::Error, .error = "internal: bad role: Admin" },
    };

    // Cases with two faults pin the order: role wizard with expiry "tomorrow" must report the
    // time, so the expiry is parsed before the role. Offsets count as instants: 14:00+02:00 is
    // 12:00 UTC, equal to now and live, while 13:59+02:00 is 11:59 UTC and expired.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto database = must(Database::open_in_memory());
        auto guard = database->lock();
        test::Seed seed(*guard);
        auto user = seed.user({ .role = c.role, .active = c.active, .display_name = "Dr Who" });
        auto token = seed.session(user.id, { .expires_at = c.expires_at });

        // The added "x" makes a token no row matches. A live row still exists in that case, so the
        // empty answer comes from the key and not from an empty table.
        auto result = lookup_session_at(*guard, c.known_token ? token : token + "x", now);
        // The result has two layers: the outer one says whether the lookup worked, the inner one
        // whether it found a usable session. Nothing is therefore a success with an empty value,
        // not an error.
        switch (c.outcome) {
        case Outcome::User:
            ASSERT_TRUE(result.has_value()) << result.error().message();
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->id, user.id);
            EXPECT_EQ((*result)->email, user.email);
            EXPECT_EQ((*result)->display_name, "Dr Who");
            // Every case that expects a user keeps the default role; one with another role would
            // need this line to read it from the case.
            EXPECT_EQ((*result)->role, Role::Doctor);
            break;
        case Outcome::Nothing:
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_FALSE(result->has_value());
            break;
        case Outcome::Error:
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), ApiErrorKind::Internal);
            // Only the start is compared, so the message may go on with details after the expected
            // text.
            EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
            break;
        }
    }
}

TEST(Session, TokensCompareExactly)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    auto user = seed.user();
    seed.session(user.id, { .token = std::string("AbCdEf") });
    EXPECT_TRUE(must(lookup_session(*guard, "AbCdEf")).has_value());
    // Neither letter case nor a leading space is smoothed over before the comparison.
    EXPECT_FALSE(must(lookup_session(*guard, "abcdef")).has_value());
    EXPECT_FALSE(must(lookup_session(*guard, " AbCdEf")).has_value());
}

TEST(Session, DeletionReturnsTheEndedKeys)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    auto alice = seed.user();
    auto bob = seed.user();
    // Two sessions for one user and one for another show both limits: ending one session must
    // spare its owner's second, and ending all of a user's must spare other users.
    auto alice_one = seed.session(alice.id);
    auto alice_two = seed.session(alice.id);
    auto bob_one = seed.session(bob.id);

    auto ended = must(delete_session(*guard, alice_one));
    EXPECT_EQ(ended.keys, (std::vector<std::string> { session_key(alice_one) }));
    EXPECT_TRUE(must(delete_session(*guard, alice_one)).keys.empty()) << "deleting nothing is no error";

    auto all = must(delete_user_sessions(*guard, alice.id));
    // Only the second key comes back, because the first row was already gone: the list names rows
    // removed by this call.
    EXPECT_EQ(all.keys, (std::vector<std::string> { session_key(alice_two) }));
    EXPECT_FALSE(must(lookup_session(*guard, alice_two)).has_value());
    EXPECT_TRUE(must(lookup_session(*guard, bob_one)).has_value()) << "other users keep their sessions";
}

TEST(Session, InsertForAMissingUserIsADbError)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    // No user was seeded, so the insert names a user that doesn't exist. The result is not
    // unwrapped with must, so that its error kind can be checked.
    auto result = create_session(*guard, "no-such-user", std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ApiErrorKind::Db);
}

TEST(AuthUserRecord, RoleParsingAndBothJsonOrders)
{
    for (auto text : { "admin", "doctor", "nurse", "intake" })
        EXPECT_EQ(role_text(*parse_role(text)), text);
    // Parsing takes the exact text only: other letter case, surrounding spaces, the empty string
    // and a longer word starting with a valid role are refused.
    for (auto text : { "Admin", " admin", "admin ", "ADMIN", "", "administrator" })
        EXPECT_FALSE(parse_role(text).has_value()) << text;

    // The dumps are compared as text because key order is the point: to_record keeps id first,
    // to_json sorts the keys by name. Comparing parsed objects could miss a change of order.
    AuthUser user { .id = "u-1", .email = "a@b.c", .display_name = "Ann", .role = Role::Nurse };
    EXPECT_EQ(user.to_record().dump(), R"({"id":"u-1","email":"a@b.c","display_name":"Ann","role":"nurse"})");
    EXPECT_EQ(user.to_json().dump(), R"({"display_name":"Ann","email":"a@b.c","id":"u-1","role":"nurse"})");
}

} // namespace
} // namespace velmora
