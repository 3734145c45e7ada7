// The four access functions over one table: caller role × relation to the
// docket (owner, shared flag, docket grant) × relation to the note (author,
// master note, note grant). Each row asserts all four functions, so the
// single-docket answer and the list answers cannot drift apart.

#include "store/access.hpp"
#include "store/attachments.hpp"
#include "store/notebooks.hpp"
#include "store/notes.hpp"
#include "store/search.hpp"
#include "store/tags.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using test::must;

// Nobody stands for a docket stored without an owner, which is not the same as one owned by
// somebody else.
enum class Owner { Caller, Other, Nobody };
// Names which of the two lists from accessible_notebook_ids should hold the docket. One value
// covers both lists, so a row cannot expect the docket in both.
enum class Listed { Nowhere, Full, Limited };

// The defaults describe another user's unshared docket with an ordinary note and no access to
// either, so a row names only what differs. Designated initializers must follow declaration order,
// so moving a field here breaks the rows that use it.
struct Case {
    std::string_view name;
    Role role;
    Owner owner = Owner::Other;
    // An integer rather than a bool, so that rows can store 2 and expect it not to count as
    // shared.
    std::int64_t is_shared = 0;
    // Held as text so that a row can store a word that is no docket grant, such as "owner", and
    // show that it adds nothing to the shared flag.
    std::optional<std::string> grant; // notebook_acl row of the caller
    bool caller_wrote_note = false;
    bool note_is_master = false;
    // Text for the same reason: the nurse row with "admin" expects that word to open nothing on a
    // note.
    std::optional<std::string> note_grant; // note_acl row of the caller
    // Sets both the deleted and the template flag on the note, which takes it out of the live
    // lists but leaves note_access as it was for the docket's owner.
    bool note_deleted_template = false;
    // expected
    std::optional<Permission> permission;
    // Empty means the note stays closed. It is separate from the docket level because either can
    // exist without the other: a limited grant alone opens no note, and a note grant alone gives
    // no docket level.
    std::optional<NoteAccess> note;
    // In these rows it is true exactly when a permission is expected. It is still spelled out, so
    // that visible_notebook_ids is held to the table and not to another function's answer.
    bool visible = false;
    Listed listed = Listed::Nowhere;
};

constexpr auto W = NoteAccess::Write;
constexpr auto R = NoteAccess::Read;

// In these rows a docket level other than limited settles the note answer alone: read gives R and
// the stronger ones W, so a write note grant under a read docket still gives R. Under limited,
// authorship or being the master note gives W, and a note grant gives its own level. With no
// docket level a note grant still opens the note, but authorship does not.
Case const cases[] = {
    // Administrators: admin everywhere a docket exists, also on their own.
    { .name = "admin, stranger's docket", .role = Role::Admin, .permission = Permission::Admin, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "admin, own docket", .role = Role::Admin, .owner = Owner::Caller, .permission = Permission::Admin, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "admin, docket with limited grant", .role = Role::Admin, .grant = "limited", .permission = Permission::Admin, .note = W, .visible = true, .listed = Listed::Full },

    // Doctors.
    { .name = "doctor, owner", .role = Role::Doctor, .owner = Owner::Caller, .permission = Permission::Owner, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "doctor, owner with limited grant", .role = Role::Doctor, .owner = Owner::Caller, .grant = "limited", .permission = Permission::Owner, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "doctor, owner, deleted template note", .role = Role::Doctor, .owner = Owner::Caller, .note_deleted_template = true, .permission = Permission::Owner, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "doctor, no relation", .role = Role::Doctor },
    { .name = "doctor, no relation, own note", .role = Role::Doctor, .caller_wrote_note = true },
    { .name = "doctor, no relation, note grant read", .role = Role::Doctor, .note_grant = "read", .note = R },
    { .name = "doctor, no relation, note grant write", .role = Role::Doctor, .note_grant = "write", .note = W },
    { .name = "doctor, shared", .role = Role::Doctor, .is_shared = 1, .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "doctor, is_shared 2 is not shared", .role = Role::Doctor, .is_shared = 2 },
    { .name = "doctor, grant read", .role = Role::Doctor, .grant = "read", .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "doctor, grant read, note grant write stays read", .role = Role::Doctor, .grant = "read", .note_grant = "write", .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "doctor, grant write", .role = Role::Doctor, .grant = "write", .permission = Permission::Write, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "doctor, grant admin", .role = Role::Doctor, .grant = "admin", .permission = Permission::Admin, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "doctor, grant unknown text on shared docket reads as shared", .role = Role::Doctor, .is_shared = 1, .grant = "owner", .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "doctor, grant limited", .role = Role::Doctor, .grant = "limited", .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
    { .name = "doctor, grant limited, own note", .role = Role::Doctor, .grant = "limited", .caller_wrote_note = true, .permission = Permission::Limited, .note = W, .visible = true, .listed = Listed::Limited },
    { .name = "doctor, grant limited, master note", .role = Role::Doctor, .grant = "limited", .note_is_master = true, .permission = Permission::Limited, .note = W, .visible = true, .listed = Listed::Limited },
    { .name = "doctor, grant limited, note grant read", .role = Role::Doctor, .grant = "limited", .note_grant = "read", .permission = Permission::Limited, .note = R, .visible = true, .listed = Listed::Limited },
    { .name = "doctor, grant limited, note grant write", .role = Role::Doctor, .grant = "limited", .note_grant = "write", .permission = Permission::Limited, .note = W, .visible = true, .listed = Listed::Limited },
    // A limited grant decides before the shared flag, in the lists as well.
    { .name = "doctor, grant limited on shared docket", .role = Role::Doctor, .is_shared = 1, .grant = "limited", .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
    { .name = "doctor, ownerless docket", .role = Role::Doctor, .owner = Owner::Nobody },

    // Nurses: limited wherever nothing stronger applies.
    { .name = "nurse, no relation", .role = Role::Nurse, .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, no relation, own note", .role = Role::Nurse, .caller_wrote_note = true, .permission = Permission::Limited, .note = W, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, no relation, master note", .role = Role::Nurse, .note_is_master = true, .permission = Permission::Limited, .note = W, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, no relation, note grant read", .role = Role::Nurse, .note_grant = "read", .permission = Permission::Limited, .note = R, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, no relation, note grant of unknown text", .role = Role::Nurse, .note_grant = "admin", .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, ownerless docket", .role = Role::Nurse, .owner = Owner::Nobody, .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, is_shared 2 is not shared", .role = Role::Nurse, .is_shared = 2, .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
    { .name = "nurse, owner", .role = Role::Nurse, .owner = Owner::Caller, .permission = Permission::Owner, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "nurse, shared", .role = Role::Nurse, .is_shared = 1, .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "nurse, grant read", .role = Role::Nurse, .grant = "read", .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "nurse, grant write", .role = Role::Nurse, .grant = "write", .permission = Permission::Write, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "nurse, grant limited on shared docket", .role = Role::Nurse, .is_shared = 1, .grant = "limited", .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },

    // Intake stations follow the doctors' rules.
    { .name = "intake, no relation", .role = Role::Intake },
    { .name = "intake, owner", .role = Role::Intake, .owner = Owner::Caller, .permission = Permission::Owner, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "intake, shared", .role = Role::Intake, .is_shared = 1, .permission = Permission::Read, .note = R, .visible = true, .listed = Listed::Full },
    { .name = "intake, grant write", .role = Role::Intake, .grant = "write", .permission = Permission::Write, .note = W, .visible = true, .listed = Listed::Full },
    { .name = "intake, grant limited, own note", .role = Role::Intake, .grant = "limited", .caller_wrote_note = true, .permission = Permission::Limited, .note = W, .visible = true, .listed = Listed::Limited },
    { .name = "intake, grant limited on shared docket", .role = Role::Intake, .is_shared = 1, .grant = "limited", .permission = Permission::Limited, .visible = true, .listed = Listed::Limited },
};

// Turning both sides into words lets a failed comparison print "read" against "none" instead of
// raw enum values, and gives an empty answer a text of its own.
std::string_view shown(std::optional<Permission> permission)
{
    return permission ? permission_text(*permission) : "none";
}

std::string_view shown(std::optional<NoteAccess> access)
{
    if (!access)
        return "none";
    return *access == NoteAccess::Write ? "write" : "read";
}

// Both table tests unpack this by position as caller, notebook and note, so a change in member
// order has to be made there as well.
struct SeededCase {
    AuthUser caller;
    std::int64_t notebook;
    std::string note;
};

// The row's world: the caller, another doctor, one docket and the note under test.
SeededCase seed_case(test::Seed& seed, Case const& c)
{
    // This user owns the docket in the Owner::Other rows and wrote whichever notes the caller did
    // not, so the caller gains nothing through authorship unless the row says so.
    auto other = seed.user({ .role = "doctor" });
    auto caller = seed.user({ .role = std::string(role_text(c.role)) });
    // Stays empty for Owner::Nobody, since neither branch below assigns it.
    std::optional<std::string> owner;
    if (c.owner == Owner::Caller)
        owner = caller.id;
    else if (c.owner == Owner::Other)
        owner = other.id;

    auto notebook = seed.notebook({ .owner_user_id = owner, .is_shared = c.is_shared });
    // One row flag drives both is_deleted and is_template, so the table has no live template;
    // those have their own test below.
    auto note = seed.note({
        .notebook_id = notebook,
        .created_by_user_id = c.caller_wrote_note ? caller.id : other.id,
        .is_deleted = c.note_deleted_template,
        .is_template = c.note_deleted_template,
    });
    // A second note keeps the master-note test honest: it must match this note, not any.
    auto other_note = seed.note({ .notebook_id = notebook, .created_by_user_id = other.id });
    // Runs in each row, so the docket has a master note even where the row's own note is not the
    // one.
    seed.master_note(notebook, c.note_is_master ? note : other_note);
    // No row is written when the case has no grant, so "no grant" is tested as an absent record
    // and not as an empty text.
    if (c.grant)
        seed.notebook_grant(notebook, caller.id, *c.grant);
    if (c.note_grant)
        seed.note_grant(note, caller.id, *c.note_grant);
    return { caller, notebook, note };
}

// The expectations do not stop the test, so one wrong rule shows in each row and function it
// touches, with the row's name in the trace.
TEST(AccessRules, TableOverRolesRelationsAndNotes)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each row leaves exactly one docket in it. That is what allows the id
        // lists below to be compared whole, and it keeps grants from one row out of the next.
        auto database = must(Database::open_in_memory());
        auto guard = database->lock();
        test::Seed seed(*guard);
        auto [caller, notebook, note] = seed_case(seed, c);

        // A missing level is a normal answer inside the result, shown as "none"; must takes off
        // only the outer result.
        EXPECT_EQ(shown(must(store::notebook_permission(*guard, caller, notebook))), shown(c.permission));
        EXPECT_EQ(shown(must(store::note_access(*guard, caller, note))), shown(c.note));

        // With a single docket seeded, a list can rightly be only this one id or empty, so
        // whole-vector equality also catches duplicates and stray ids.
        std::vector<std::int64_t> const just_this { notebook };
        std::vector<std::int64_t> const nothing;
        EXPECT_EQ(must(store::visible_notebook_ids(*guard, caller)), c.visible ? just_this : nothing);
        auto lists = must(store::accessible_notebook_ids(*guard, caller));
        // Both lists are checked in each row, so a docket that moves to the wrong list fails
        // twice: once as missing and once as unexpected.
        EXPECT_EQ(lists.full, c.listed == Listed::Full ? just_this : nothing);
        EXPECT_EQ(lists.limited, c.listed == Listed::Limited ? just_this : nothing);
    }
}

// The same table through every list route's SQL, which the policy generates
// from the same rule tables as the checks above. Each route's column is what
// the checks give under that route's documented rule, so the SQL form of a
// route cannot drift from the C++ form:
//   notebooks, tags        the docket has a level (tags: its live notes only)
//   docket notes           full level, or limited and the caller's own, granted or master note
//   recent, search         a live note the single-note check opens, in a docket with a
//                          level (a note grant alone does not list it)
//   templates              every template but for intake, who sees the recent rule
//   download by id         note_access, or the template rule of the route
bool contains(auto const& items, auto const& wanted)
{
    // Membership and not equality, because seed_case adds a second note to the docket and these
    // lists may rightly hold it too.
    return std::find(items.begin(), items.end(), wanted) != items.end();
}

// The expected values come mostly from calling the single-item checks, not from the table's
// expectation columns, so this test compares two forms of one rule. Whether the rule itself is
// right is settled by the table test above.
TEST(AccessRules, ListRoutesAgreeWithTheChecks)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto database = must(Database::open_in_memory());
        auto guard = database->lock();
        test::Seed seed(*guard);
        auto [caller, notebook, note] = seed_case(seed, c);
        // Only the note under test is put into the search index, under its own rowid, so a search
        // can give one hit or none whatever happens to the docket's second note.
        must(guard->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, 'visit', 'findings' FROM notes WHERE id = ?1", note));
        must(guard->execute("INSERT INTO tags (name) VALUES ('cardio')"));
        // Selecting from tags picks up the id the previous insert generated. The second note gets
        // no tag, so the tag count depends on this note alone.
        must(guard->execute("INSERT INTO note_tags (note_id, tag_id) SELECT ?1, id FROM tags", note));
        must(guard->execute("INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) "
                            "VALUES (?1, 'abcdef0123', 'image/png', 'x.png', 1, 'x.png')", note));
        // Has to be read right after the attachment insert, as a further insert on this connection
        // would replace the value.
        auto attachment_id = guard->last_insert_rowid();

        // The C++ forms.
        auto level = must(store::notebook_permission(*guard, caller, notebook));
        auto access = must(store::note_access(*guard, caller, note));
        // Read, write, admin and owner all count as full here; an absent level and limited do not.
        bool full = level && *level != Permission::Limited;
        // An empty optional equals neither text, and neither does the unknown grant "admin", so
        // both leave this false unless the caller wrote the note.
        bool own_or_granted = c.caller_wrote_note || c.note_grant == "read" || c.note_grant == "write";
        bool live = !c.note_deleted_template;
        // All three are needed. For a doctor with only a read note grant, access is set but level
        // is empty, so the note opens by id and yet must stay out of the recent list and the
        // search.
        bool in_cross_notebook_lists = level && access && live;

        // The SQL forms.
        auto notebooks = must(store::load_visible_notebooks(*guard, caller));
        // The database holds one docket, so a size of one is the same statement as "this docket is
        // listed".
        EXPECT_EQ(notebooks.size() == 1, level.has_value()) << "notebooks";
        if (!notebooks.empty())
            EXPECT_EQ(permission_text(notebooks[0].my_permission), permission_text(*level)) << "notebooks";

        // Kept as a result and not unwrapped, because a refusal is the right answer for a caller
        // without a level and is compared as such in the next line.
        auto notebook_notes = store::load_notebook_notes_page(*guard, caller, notebook, {}, true);
        EXPECT_EQ(notebook_notes.has_value(), level.has_value()) << "docket notes";
        if (notebook_notes) {
            std::vector<std::string> ids;
            for (auto const& item : notebook_notes->notes)
                ids.push_back(item.id);
            // There is no live term here, unlike the other lists: called this way, the route is
            // expected to show an owner the deleted template too. Under limited the remaining
            // terms decide, so a nurse with the unknown note grant "admin" must not find the note.
            EXPECT_EQ(contains(ids, note), full || own_or_granted || c.note_is_master) << "docket notes";
        }

        auto recent = must(store::load_recent_notes_page(*guard, caller, {}));
        std::vector<std::string> recent_ids;
        for (auto const& item : recent.notes)
            recent_ids.push_back(item.id);
        EXPECT_EQ(contains(recent_ids, note), in_cross_notebook_lists) << "recent";

        // Stands in for reading a stored body. It gives the same word that was indexed for any
        // note, so the search needs no body file and its outcome rests on the access rule.
        auto indexed_body = [](std::string_view, store::BodyRef const&) -> Result<std::string> { return std::string("findings"); };
        auto hits = must(store::run_note_search(*guard, caller, "findings", {}, indexed_body));
        // Size is enough here, where the recent list needed a lookup by id, since only one note
        // was indexed.
        EXPECT_EQ(hits.size() == 1, in_cross_notebook_lists) << "search";

        auto tags = must(store::load_tag_counts(*guard, caller));
        // Note access plays no part in this count. A doctor with a limited grant and no other
        // relation cannot open the note, yet its tag is still expected to be counted.
        EXPECT_EQ(tags.size() == 1, level && live) << "tags";

        // Checks only that neither an ordinary note nor a deleted template slips into this list;
        // which roles see live templates is left to the next test.
        auto templates = must(store::load_templates(*guard, caller));
        std::vector<std::string> template_ids;
        for (auto const& item : templates)
            template_ids.push_back(item.id);
        // Deleted templates never list; the live ones here are not templates.
        EXPECT_FALSE(contains(template_ids, note)) << "templates";

        // Left wrapped as well, since callers without access are expected to get a failure here.
        auto download = store::find_attachment(*guard, caller, attachment_id);
        // A second way in beside note_access, asked of the policy for this route and role so that
        // the rule is not restated here. For a note that is no deleted template it is false, and
        // the download then follows note_access alone.
        bool template_open = c.note_deleted_template && policy::template_open(policy::TemplateRoute::DownloadById, c.role);
        EXPECT_EQ(download.has_value(), access.has_value() || template_open) << "download by id";
    }
}

// A template is listed for every role but intake; intake sees it by the recent rule.
TEST(AccessRules, TemplateListFollowsTheRoleRule)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    auto other = seed.user();
    // Not shared and without grants, so doctors and intake get no level on it and nurses only
    // their limited one.
    auto closed = seed.notebook({ .owner_user_id = other.id });
    auto shared = seed.notebook({ .owner_user_id = other.id, .is_shared = 1 });
    auto closed_template = seed.note({ .notebook_id = closed, .created_by_user_id = other.id, .is_template = true });
    auto shared_template = seed.note({ .notebook_id = shared, .created_by_user_id = other.id, .is_template = true });
    // The callers are added to one database in turn; none of them owns, writes or is granted
    // anything, so role is the only difference between them.
    for (auto role : { Role::Admin, Role::Doctor, Role::Nurse, Role::Intake }) {
        SCOPED_TRACE(role_text(role));
        auto caller = seed.user({ .role = std::string(role_text(role)) });
        std::vector<std::string> ids;
        for (auto const& item : must(store::load_templates(*guard, caller)))
            ids.push_back(item.id);
        EXPECT_TRUE(contains(ids, shared_template));
        // The doctor has no level on this docket and the nurse only limited without any tie to the
        // note, yet both are expected to see the template. Intake falls back to the recent rule,
        // which needs a docket level, and so gets only the shared one.
        EXPECT_EQ(contains(ids, closed_template), role != Role::Intake);
    }
}

// A missing docket or note gives nothing, for administrators too.
TEST(AccessRules, MissingNotebookAndNoteGiveNoAccess)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    // Admin and nurse are the telling roles: each has a level on any docket that exists, so an
    // answer given from the role alone, without looking the docket up, would fail here.
    for (auto role : { "admin", "doctor", "nurse", "intake" }) {
        SCOPED_TRACE(role);
        auto user = seed.user({ .role = role });
        // No docket is seeded in this test, so the id matches none. The answer is an empty value
        // inside a successful result, not an error.
        EXPECT_EQ(must(store::notebook_permission(*guard, user, 4242)), std::nullopt);
        EXPECT_EQ(must(store::note_access(*guard, user, "no-such-note")), std::nullopt);
    }
}

// Several dockets at once: ascending ids, and the two lists never share one.
TEST(AccessRules, ListsAreAscendingAndDisjoint)
{
    auto database = must(Database::open_in_memory());
    auto guard = database->lock();
    test::Seed seed(*guard);
    auto other = seed.user();
    auto nurse = seed.user({ .role = "nurse" });
    auto doctor = seed.user({ .role = "doctor" });

    // The expected lists below are written in the order of creation, which is ascending id order,
    // so inserting a docket elsewhere in this sequence means reordering them.
    auto unrelated = seed.notebook({ .owner_user_id = other.id });
    // Shared, but given a limited grant below, so it has to land in the limited list for both
    // callers.
    auto shared_limited = seed.notebook({ .owner_user_id = other.id, .is_shared = 1 });
    auto owned = seed.notebook({ .owner_user_id = doctor.id });
    auto granted_read = seed.notebook({ .owner_user_id = other.id });
    auto limited = seed.notebook({ .owner_user_id = other.id });
    // Both callers get the same three grants. What differs is their role and that the doctor owns
    // one docket, so differences between their lists come from those two facts.
    for (auto const* user : { &nurse, &doctor }) {
        seed.notebook_grant(shared_limited, user->id, "limited");
        seed.notebook_grant(granted_read, user->id, "read");
        seed.notebook_grant(limited, user->id, "limited");
    }

    auto nurse_lists = must(store::accessible_notebook_ids(*guard, nurse));
    EXPECT_EQ(nurse_lists.full, (std::vector<std::int64_t> { granted_read }));
    // The unrelated docket and the doctor's own one carry no grant for the nurse; they are here
    // through the role's limited level alone.
    EXPECT_EQ(nurse_lists.limited, (std::vector<std::int64_t> { unrelated, shared_limited, owned, limited }));
    // The granted docket belongs between the doctor's docket and the last one, so joining the full
    // list to the limited list would give the wrong order.
    EXPECT_EQ(must(store::visible_notebook_ids(*guard, nurse)), (std::vector<std::int64_t> { unrelated, shared_limited, owned, granted_read, limited }));

    auto doctor_lists = must(store::accessible_notebook_ids(*guard, doctor));
    // Ownership puts the doctor's docket in the full list without a grant, next to the one opened
    // by the read grant.
    EXPECT_EQ(doctor_lists.full, (std::vector<std::int64_t> { owned, granted_read }));
    EXPECT_EQ(doctor_lists.limited, (std::vector<std::int64_t> { shared_limited, limited }));
    // The unrelated docket is missing, as a doctor has no fallback level: four ids against the
    // nurse's five.
    EXPECT_EQ(must(store::visible_notebook_ids(*guard, doctor)), (std::vector<std::int64_t> { shared_limited, owned, granted_read, limited }));
}

} // namespace
} // namespace velmora
