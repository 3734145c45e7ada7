// The tag counts and the peer list.

#include "routes/api_read.hpp"
#include "test_support/content_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;

// Works out what one caller's tag list must hold from notes spread over three notebooks: the
// doctor's own, one shared by another doctor and one that stays closed to him. The same data is
// then read as a nurse and as an intake user, so only the caller's reach changes the counts.
TEST(ReadTagsTest, CountsLiveNotesOfListableNotebooks)
{
    ContentFixture clinic;
    clinic.serve(api_read_router());
    auto doctor = clinic.add_user({ .role = Role::Doctor });
    auto other = clinic.add_user({ .role = Role::Doctor });
    auto nurse = clinic.add_user({ .role = Role::Nurse });
    auto mine = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto shared = clinic.add_notebook({ .owner_user_id = other.id, .is_shared = 1 });
    auto closed = clinic.add_notebook({ .owner_user_id = other.id });

    clinic.add_note({ .notebook_id = mine, .tags = { "cardiac", "Asthma" } });
    clinic.add_note({ .notebook_id = shared, .tags = { "cardiac" } });
    clinic.add_note({ .notebook_id = mine, .is_template = true, .tags = { "bronchitis" } });
    // "old only" sits on this deleted note alone, so it must drop out of the list rather than show
    // with a count of 0. "Asthma" is also on a live note and stays, at 1.
    clinic.add_note({ .notebook_id = mine, .is_deleted = true, .tags = { "old only", "Asthma" } });
    clinic.add_note({ .notebook_id = closed, .tags = { "elsewhere", "cardiac" } });

    auto tags = body_json(clinic.get("/api/tags", clinic.sign_in(doctor)));
    // Asserted, not expected, because the lines below index up to tags[2].
    ASSERT_EQ(tags.size(), 3u) << tags.dump();
    // Case ignored in the order; the template counts; deleted notes do not.
    EXPECT_EQ(tags[0]["name"], "Asthma");
    EXPECT_EQ(tags[0]["note_count"], 1);
    EXPECT_EQ(tags[1]["name"], "bronchitis");
    EXPECT_EQ(tags[1]["note_count"], 1);
    EXPECT_EQ(tags[2]["name"], "cardiac");
    // One from his own notebook and one from the shared one; the third "cardiac" note is in the
    // closed notebook.
    EXPECT_EQ(tags[2]["note_count"], 2);
    auto keys = std::vector<std::string>();
    for (auto const& [key, value] : tags[0].items())
        keys.push_back(key);
    // Comparing the whole key list also fails on an extra field.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "name", "note_count" }));

    // A nurse lists every docket, so every live tag counts whole dockets,
    // though she is only limited on them.
    auto nurse_tags = body_json(clinic.get("/api/tags", clinic.sign_in(nurse)));
    ASSERT_EQ(nurse_tags.size(), 4u);
    EXPECT_EQ(nurse_tags[2]["name"], "cardiac");
    // The doctor's two plus the note in the closed notebook.
    EXPECT_EQ(nurse_tags[2]["note_count"], 3);
    EXPECT_EQ(nurse_tags[3]["name"], "elsewhere");

    // No listable docket: no tag at all.
    auto intake = clinic.add_user({ .role = Role::Intake });
    // Must run before the request: the intake user owns no notebook, so sharing is what could
    // still list one.
    clinic.exec("UPDATE notebooks SET is_shared = 0");
    EXPECT_EQ(clinic.get("/api/tags", clinic.sign_in(intake)).body, "[]");
}

// The users are added as zed, Anna, bob, so a reply in creation order would fail the name check.
TEST(ReadPeersTest, OtherActiveStaffByName)
{
    ContentFixture clinic;
    clinic.serve(api_read_router());
    auto caller = clinic.add_user({ .role = Role::Doctor, .display_name = "Me" });
    auto zed = clinic.add_user({ .role = Role::Nurse, .display_name = "zed" });
    auto anna = clinic.add_user({ .role = Role::Admin, .display_name = "Anna" });
    auto bob = clinic.add_user({ .role = Role::Doctor, .display_name = "bob" });
    clinic.add_user({ .role = Role::Doctor, .display_name = "Inactive", .active = false });
    // Active, yet expected in no list. Asking for itself, it gets four: Anna, bob, Me and zed.
    auto station = clinic.add_user({ .role = Role::Intake, .display_name = "Front desk" });

    auto reply = clinic.get("/api/users/peers", clinic.sign_in(caller));
    ASSERT_EQ(reply.status_code(), 200u);
    auto peers = body_json(reply);
    std::vector<std::string> names;
    for (auto const& peer : peers)
        names.push_back(peer["display_name"]);
    EXPECT_EQ(names, (std::vector<std::string> { "Anna", "bob", "zed" }));
    // The raw text also pins the field order and that nothing beyond id, name and role is sent.
    // Doubled braces are fmt's escape for a literal one.
    EXPECT_EQ(reply.body,
        fmt::format(R"([{{"id":"{}","display_name":"Anna","role":"admin"}},{{"id":"{}","display_name":"bob","role":"doctor"}},)"
                    R"({{"id":"{}","display_name":"zed","role":"nurse"}}])",
            anna.id, bob.id, zed.id));

    // An intake station may ask too; it is never listed itself.
    EXPECT_EQ(body_json(clinic.get("/api/users/peers", clinic.sign_in(station))).size(), 4u);
}

TEST(ReadPeersTest, TheOnlyActiveUserGetsAnEmptyList)
{
    ContentFixture clinic;
    clinic.serve(api_read_router());
    auto alone = clinic.add_user({ .role = Role::Admin });
    // With this second user stored, the empty list has to come from leaving out both the caller
    // and inactive users.
    clinic.add_user({ .role = Role::Doctor, .active = false });
    EXPECT_EQ(clinic.get("/api/users/peers", clinic.sign_in(alone)).body, "[]");
}

} // namespace
} // namespace velmora
