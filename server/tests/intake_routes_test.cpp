// The intake routes through the real request layers: submission, the
// pending list and one intake per role, and the apply that makes a docket
// and its master note; the master note's text from its builders.

#include "patient_master/intake_master.hpp"
#include "routes/api_intake.hpp"
#include "routes/api_intake/requests.hpp"
#include "test_support/content_fixture.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "core/time_format.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::body_json;
using test::ContentFixture;
namespace fs = std::filesystem;

// Serves the intake router to four users, one for each role, and keeps their tokens by role. A
// test then names just the role that sends a request.
class IntakeRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clinic.serve(api_intake_router());
        admin = clinic.add_user({ .role = Role::Admin });
        doctor = clinic.add_user({ .role = Role::Doctor });
        nurse = clinic.add_user({ .role = Role::Nurse });
        station = clinic.add_user({ .role = Role::Intake });
        // Relies on there being one user for each role: a second one would overwrite the token of
        // the first.
        for (auto const* user : { &admin, &doctor, &nurse, &station })
            tokens[user->role] = clinic.sign_in(*user);
    }

    // Sends as the given role's user. Without json the request is made without a body, and at()
    // throws for a role that has no token.
    Reply send(http::verb method, std::string target, Role role, std::optional<std::string> json = {})
    {
        return clinic.request(method, std::move(target), tokens.at(role), std::move(json));
    }
    // A pending intake submitted by the station; its id.
    std::string submit(std::string const& data)
    {
        // The data is pasted in as JSON text, not as a string to be quoted, so a caller passes a
        // whole JSON value such as {"name":"Jane"}.
        auto reply = send(http::verb::post, "/api/intake/submit", Role::Intake, R"({"data":)" + data + "}");
        EXPECT_EQ(reply.status_code(), 200u) << reply.body;
        return body_json(reply)["id"].get<std::string>();
    }
    // Defaults to the plainest successful request: a doctor who applies with an empty object, so
    // the name comes from the form.
    Reply apply(std::string const& id, std::string const& body = "{}", Role role = Role::Doctor)
    {
        return send(http::verb::post, "/api/intake/" + id + "/apply", role, body);
    }
    std::string text(std::string const& sql) { return clinic.query_text(sql); }
    std::int64_t count(std::string const& sql) { return clinic.query_count(sql); }
    // Opened in binary mode so that line ends are compared as they were written. A file that
    // cannot be opened reads as an empty string.
    std::string file_bytes(std::string const& name)
    {
        std::ifstream file(clinic.data_dir() / "notes" / name, std::ios::binary);
        return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    }
    std::size_t note_files()
    {
        auto folder = clinic.data_dir() / "notes";
        // Before the first note is written the folder may not exist, and iterating over a missing
        // folder throws.
        if (!fs::exists(folder))
            return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    std::string status_of(std::string const& id) { return text("SELECT status FROM intakes WHERE id = '" + id + "'"); }

    ContentFixture clinic;
    AuthUser admin, doctor, nurse, station;
    std::map<Role, std::string> tokens;
};

// ---- submit, list, read ----

TEST_F(IntakeRoutesTest, EveryRoleSubmitsAndOnlyStationsAreRefusedTheList)
{
    // The expected statuses for one role: on the pending list, and on reading the intake it has
    // just submitted itself.
    struct Case {
        Role role;
        unsigned list_status;
        unsigned read_status;
    };
    std::vector<Case> cases {
        { Role::Admin, 200, 200 },
        { Role::Doctor, 200, 200 },
        { Role::Nurse, 200, 200 },
        { Role::Intake, 403, 403 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(role_text(c.role)));
        // The surplus member "other" must be ignored, not refused.
        auto submitted = send(http::verb::post, "/api/intake/submit", c.role, R"({"data":{"name":"Jane Doe"},"other":1})");
        ASSERT_EQ(submitted.status_code(), 200u) << submitted.body;
        auto id = body_json(submitted)["id"].get<std::string>();
        EXPECT_EQ(text("SELECT submitted_by_user_id FROM intakes WHERE id = '" + id + "'"),
            (c.role == Role::Intake ? station : c.role == Role::Nurse ? nurse : c.role == Role::Doctor ? doctor : admin).id);

        auto list = send(http::verb::get, "/api/intake/pending", c.role);
        EXPECT_EQ(list.status_code(), c.list_status) << list.body;
        // A station is refused before any lookup: its own intake and an unknown id alike.
        for (auto const& target : { id, std::string("no-such-intake") }) {
            auto one = send(http::verb::get, "/api/intake/" + target, c.role);
            // For an unknown id the station still gets 403 while the others get 404, so the role
            // is checked before the lookup and a station cannot learn which ids exist.
            EXPECT_EQ(one.status_code(), target == id ? c.read_status : (c.role == Role::Intake ? 403u : 404u)) << one.body;
            if (c.role == Role::Intake)
                EXPECT_EQ(body_json(one)["error"], "forbidden: intake stations cannot read past intakes");
            else if (target != id)
                EXPECT_EQ(body_json(one)["error"], "not found: intake no-such-intake");
        }
        if (c.role == Role::Intake)
            EXPECT_EQ(body_json(list)["error"], "forbidden: intake stations cannot browse the pending list");
    }
    // The subquery finds the intake by its submitter, which gives one row because each of the four
    // users submitted exactly one. The count of 4 is one audit entry for each role.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'intake.submit' AND note_id IS NULL AND notebook_id IS NULL "
                    "AND ip IS NULL AND details = 'intake_id=' || (SELECT id FROM intakes WHERE submitted_by_user_id = actor_user_id)"),
        4);
}

// Keys are sorted by byte at every level, so "Allergies" comes before "age" because capitals sort
// first, and the nested {"z":1,"a":2} becomes {"a":2,"z":1}. Array order is kept.
TEST_F(IntakeRoutesTest, SubmitAnswersTheWrittenIntakeWithSortedKeys)
{
    auto reply = send(http::verb::post, "/api/intake/submit", Role::Nurse, R"({"data":{"name":"Jane","Allergies":["nuts",{"z":1,"a":2}],"age":42,"h":1.5}})");
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto submitted = body_json(reply);
    auto id = submitted["id"].get<std::string>();
    // The form of a random UUID: the third group starts with the version digit 4, and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
    auto submitted_at = submitted["submitted_at"].get<std::string>();
    EXPECT_TRUE(parse_rfc3339(submitted_at).has_value()) << submitted_at;
    // The body is compared as text, so the order of the members and the nulls of an intake that is
    // not yet applied are part of the contract. Doubled braces stand for single ones in the format
    // string.
    EXPECT_EQ(reply.body,
        fmt::format(R"({{"id":"{}","status":"pending","submitted_at":"{}","submitted_by_user_id":"{}","data":{{"Allergies":["nuts",{{"a":2,"z":1}}],"age":42,"h":1.5,"name":"Jane"}},"applied_at":null,"applied_by_user_id":null,"applied_to_notebook_id":null,"applied_to_master_id":null,"clinician_notes":null}})",
            id, submitted_at, nurse.id));
    EXPECT_EQ(text("SELECT data_json FROM intakes WHERE id = '" + id + "'"), R"({"Allergies":["nuts",{"a":2,"z":1}],"age":42,"h":1.5,"name":"Jane"})");
    // Reading the intake back, as another role, gives the very bytes that the submission answered.
    EXPECT_EQ(send(http::verb::get, "/api/intake/" + id, Role::Doctor).body, reply.body);

    // null is a form too, stored as the text null.
    auto empty = send(http::verb::post, "/api/intake/submit", Role::Intake, R"({"data":null})");
    ASSERT_EQ(empty.status_code(), 200u) << empty.body;
    EXPECT_TRUE(body_json(empty)["data"].is_null());
    EXPECT_EQ(text("SELECT data_json FROM intakes WHERE id = '" + body_json(empty)["id"].get<std::string>() + "'"), "null");
}

TEST_F(IntakeRoutesTest, SubmitRefusesBodiesWithoutDataOrTooDeep)
{
    // One hundred nested arrays, well past the limit of 64 levels that the message names.
    std::string deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string body;
        unsigned status;
        // An empty text matches any reply, since find() of an empty string gives 0. Those cases
        // check the status alone.
        std::string_view says;
    };
    // A body that parses but does not fit is 422, as with the missing or doubled data member. A
    // body that ends in mid-value is not JSON at all and is 400.
    std::vector<Case> cases {
        { R"({"form":{}})", 422, "missing field `data`" },
        { R"({"data":1,"data":2})", 422, "" },
        { R"({"data":)" + deep + "}", 422, "nested deeper than 64 levels" },
        { R"({"data":)", 400, "" },
    };
    for (auto const& c : cases) {
        auto reply = send(http::verb::post, "/api/intake/submit", Role::Intake, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << c.body;
        EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    }
    // A refused submission must leave no row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM intakes"), 0);
    // An empty token is refused with 401, although the body itself is a valid one.
    EXPECT_EQ(clinic.request(http::verb::post, "/api/intake/submit", "", R"({"data":1})").status_code(), 401u);
}

// A form of `keys` members: `outer` at the top, the rest in one nested
// object; every value `value_bytes` long.
std::string form_of(std::size_t keys, std::size_t outer, std::size_t value_bytes)
{
    // Writes the keys numbered from "from" up to but not including "to", as k00000, k00001 and so
    // on. The number in the name keeps the keys distinct across the two objects.
    auto members = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i)
            text += fmt::format(R"({}"k{:05}":"{}")", i == from ? "" : ",", i, std::string(value_bytes, 'v'));
        return text;
    };
    // With no keys left over for a nested object the form is flat.
    if (outer >= keys)
        return "{" + members(0, keys) + "}";
    // The member "nested" is itself a key, so the inner object gets one fewer. With 2000 keys and
    // 100 outside, that makes 100, plus 1, plus 1899 inside. The comma before "nested" needs at
    // least one outer member.
    return "{" + members(0, outer) + R"(,"nested":{)" + members(outer, keys - 1) + "}}";
}

TEST_F(IntakeRoutesTest, FormsAreBoundInSizeAndKeys)
{
    auto const body_of = [](std::string const& data) { return R"({"data":)" + data + "}"; };
    // Filler that brings a body to exactly `bytes`.
    auto const sized = [&](std::size_t bytes) {
        // The frame is the whole body around an empty text, and the filler makes up the
        // difference. The size asked for must be at least that of the frame, or the unsigned
        // subtraction wraps around.
        auto const frame = body_of(R"({"notes":""})");
        return body_of(R"({"notes":")" + std::string(bytes - frame.size(), 'n') + R"("})");
    };
    struct Case {
        std::string name;
        std::string body;
        unsigned status;
        std::string_view says;
    };
    // Each limit is tried at the bound and one past it. The third case keeps ten keys at the top
    // and nests the rest, so it is refused only if nested keys are counted as well. Too many keys
    // answer 422, and too many bytes 413.
    std::vector<Case> const cases {
        { "keys at the bound", body_of(form_of(api_intake::max_form_keys, 100, 8)), 200, "" },
        { "one key over", body_of(form_of(api_intake::max_form_keys + 1, api_intake::max_form_keys + 1, 1)), 422,
            "Failed to deserialize the JSON body into the target type: data: more than 2000 keys" },
        { "over, counted at every level", body_of(form_of(api_intake::max_form_keys + 1, 10, 1)), 422, "more than 2000 keys" },
        { "size at the bound", sized(api_intake::max_intake_body_bytes), 200, "" },
        { "one byte over", sized(api_intake::max_intake_body_bytes + 1), 413, "Failed to buffer the request body: length limit exceeded" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = send(http::verb::post, "/api/intake/submit", Role::Intake, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << reply.body.substr(0, 200);
        EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body.substr(0, 200);
    }
    // The two cases at their bounds are the ones that were stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM intakes"), 2);

    // Forms at the bound come back whole on the list.
    auto listed = body_json(send(http::verb::get, "/api/intake/pending", Role::Doctor));
    ASSERT_EQ(listed.size(), 2u);
    // The first form has 100 keys and "nested" at the top, 101 in all, with 1899 inside. The
    // second has its one "notes" key and no nested object, so the empty default adds 0. The sum is
    // 2001, whichever form is listed first.
    std::size_t keys = listed[0]["data"].size() + listed[1]["data"].size() + listed[0]["data"].value("nested", nlohmann::json::object()).size()
        + listed[1]["data"].value("nested", nlohmann::json::object()).size();
    EXPECT_EQ(keys, api_intake::max_form_keys + 1) << "the first form's keys (one is the nested object) and the second's one";
}

TEST_F(IntakeRoutesTest, PendingIsTheListOldestFirstAndUnreadableFormsReadAsNull)
{
    // The literal path wins over :id even when no intake exists.
    EXPECT_EQ(send(http::verb::get, "/api/intake/pending", Role::Nurse).body, "[]");

    // The rows go in out of order, by id and by time alike, so a list that followed either the ids
    // or the insertion would fail. No status is given, so the column's default applies.
    clinic.exec("INSERT INTO intakes (id, submitted_at, data_json) VALUES "
                "('c', '2025-03-04T09:05:00+00:00', '{\"b\":1,\"a\":2}'), "
                "('a', '2025-03-05T09:05:00+00:00', 'not json'), "
                "('b', '2025-03-03T09:05:00+00:00', '[1]'), "
                "('d', '2025-03-01T09:05:00+00:00', '{}')");
    clinic.exec("UPDATE intakes SET status = 'applied' WHERE id = 'd'");
    auto list = body_json(send(http::verb::get, "/api/intake/pending", Role::Admin));
    // The applied row d is the oldest and must be missing, which leaves b of 3 March, c of 4 March
    // and a of 5 March.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "b");
    EXPECT_EQ(list[1]["id"], "c");
    EXPECT_EQ(list[1]["data"].dump(), R"({"a":2,"b":1})");
    EXPECT_EQ(list[2]["id"], "a");
    EXPECT_TRUE(list[2]["data"].is_null());
    // The single read treats text that is not JSON as the list does: the intake is still answered,
    // with null for its data.
    EXPECT_TRUE(body_json(send(http::verb::get, "/api/intake/a", Role::Admin))["data"].is_null());
    // An applied intake leaves the list but can still be read by its id.
    EXPECT_EQ(body_json(send(http::verb::get, "/api/intake/d", Role::Admin))["status"], "applied");

    // A column of the wrong storage class is a database error, on the list as on one.
    clinic.exec("UPDATE intakes SET clinician_notes = x'07' WHERE id = 'b'");
    // One bad row fails the whole list. This differs from an unreadable form, which is merely
    // shown as null.
    EXPECT_EQ(send(http::verb::get, "/api/intake/pending", Role::Admin).status_code(), 500u);
    EXPECT_EQ(send(http::verb::get, "/api/intake/b", Role::Admin).status_code(), 500u);
}

TEST_F(IntakeRoutesTest, PendingFormsAreListedInTheWritersSpellingWhateverTheirStoredText)
{
    // The list copies a stored form that is already in the writer's spelling
    // and writes any other anew: both must come out byte for byte alike.
    struct Case {
        char const* name;
        char const* stored;
        char const* listed;
    };
    // The first case must come out unchanged and the others rewritten. The integer -0 becomes 0
    // while -0.0 keeps its sign, and 1e2 is written as 100.0. Duplicate keys, a cut object and an
    // empty text cannot be read and become null.
    Case const cases[] = {
        { "as written", R"({"a":2,"b":[1,{"c":null,"d":"x\"y\\z\n\u001f"}],"e":1.5,"f":-0.5,"g":true})",
            R"({"a":2,"b":[1,{"c":null,"d":"x\"y\\z\n\u001f"}],"e":1.5,"f":-0.5,"g":true})" },
        { "keys out of order", R"({"b":1,"a":{"z":1,"y":2}})", R"({"a":{"y":2,"z":1},"b":1})" },
        { "blanks between tokens", "{ \"a\" :\n[1, 2]\t}", R"({"a":[1,2]})" },
        { "escapes the writer does not make", R"(["\u00e9\/","\u0041","\u001F","\u0009"])", "[\"\u00e9/\",\"A\",\"\\u001f\",\"\\t\"]" },
        { "numbers the writer spells otherwise", "[1.50,1e2,-0,-0.0]", "[1.5,100.0,0,-0.0]" },
        { "a bare value", "42", "42" },
        { "duplicate keys", R"({"a":1,"a":2})", "null" },
        { "not JSON", "{\"a\":", "null" },
        { "empty", "", "null" },
    };
    for (auto const& c : cases) {
        // Leaves a single row for each case, so the search below cannot match another form.
        clinic.exec("DELETE FROM intakes");
        // (No case holds a single quote.)
        clinic.exec(fmt::format("INSERT INTO intakes (id, submitted_at, data_json) VALUES ('i', '2025-03-04T09:05:00+00:00', '{}')", c.stored));
        auto reply = send(http::verb::get, "/api/intake/pending", Role::Nurse);
        ASSERT_EQ(reply.status_code(), 200u) << c.name;
        // The neighbouring members are part of the search, so the data has to match from its first
        // byte to its last and not merely begin alike.
        EXPECT_NE(reply.body.find(fmt::format(R"(,"data":{},"applied_at":null,)", c.listed)), std::string::npos)
            << c.name << ": " << reply.body;
        // Guards the list around the copied text: a form pasted in wrongly could break the JSON of
        // the whole reply.
        EXPECT_NO_THROW(static_cast<void>(nlohmann::json::parse(reply.body))) << c.name;
    }
}

// Pending rows submitted by `user_id` straight into the table, `count` of them, ids "<prefix><n>".
void add_pending(ContentFixture& clinic, std::string const& user_id, std::string const& prefix, int count)
{
    // A recursive query counts upwards and makes a row from each number. The zero-padded ids sort
    // like the numbers, and the time grows by one second a row: i = 75 gives "0075" after the
    // prefix, 09:01:15 and the form {"n":75}. The order of the list is thus known in advance.
    clinic.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "INSERT INTO intakes (id, submitted_at, submitted_by_user_id, data_json) "
                            "SELECT '{}' || printf('%04d', i), printf('2025-03-01T09:%02d:%02d+00:00', i / 60, i % 60), '{}', "
                            "'{{\"n\":' || i || '}}' FROM n",
        count, prefix, user_id));
}

TEST_F(IntakeRoutesTest, PendingFormsAreBoundedPerStationAndInAllWithA429)
{
    auto const per_station = store::max_pending_intakes_per_station;
    // Fills the station up to one below its bound directly in the table. The last permitted form
    // and the refused one then go through the route, where the bound is enforced.
    add_pending(clinic, station.id, "s", static_cast<int>(per_station) - 1);
    submit(R"({"name":"Last one in"})");
    auto over = send(http::verb::post, "/api/intake/submit", Role::Intake, R"({"data":{"name":"One too many"}})");
    EXPECT_EQ(over.status_code(), 429u) << over.body;
    EXPECT_EQ(body_json(over)["code"], "too_many_requests");
    EXPECT_EQ(body_json(over)["error"], fmt::format("too many requests: this station has {} intake forms waiting; "
                                                    "a clinician must apply them before more are sent", per_station));
    // The refused form was not stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM intakes"), per_station);

    // Another station still sends, until all stations together reach the bound.
    auto other = clinic.add_user({ .role = Role::Intake });
    auto other_token = clinic.sign_in(other);
    // Forms from elsewhere (an administrator may submit too) fill the rest but one.
    add_pending(clinic, admin.id, "o", static_cast<int>(store::max_pending_intakes - per_station) - 1);
    // The first station holds its full share and the administrator's rows bring the total to one
    // below the overall bound, so this form is the last that fits.
    auto last = clinic.request(http::verb::post, "/api/intake/submit", other_token, R"({"data":{}})");
    EXPECT_EQ(last.status_code(), 200u) << last.body;
    // The second station has just one form waiting, so this refusal comes from the bound on all
    // stations together, as the different message shows.
    auto full = clinic.request(http::verb::post, "/api/intake/submit", other_token, R"({"data":{}})");
    EXPECT_EQ(full.status_code(), 429u) << full.body;
    EXPECT_EQ(body_json(full)["error"], fmt::format("too many requests: {} intake forms are waiting; "
                                                    "a clinician must apply them before more are sent", store::max_pending_intakes));
    EXPECT_EQ(count("SELECT COUNT(*) FROM intakes WHERE status = 'pending'"), store::max_pending_intakes);

    // Applied forms no longer count: the station may send again.
    ASSERT_EQ(apply("s0001", R"({"notebook_name":"Applied"})").status_code(), 200u);
    // Applying s0001 freed one place under both bounds, the station's own and the overall one, and
    // this form needs both.
    EXPECT_EQ(send(http::verb::post, "/api/intake/submit", Role::Intake, R"({"data":{}})").status_code(), 200u);
}

TEST_F(IntakeRoutesTest, APendingListOfAnyLengthIsAnsweredInTheBytesOfTheWholeList)
{
    // Made page by page or whole, the list must be the very bytes of the
    // whole list written at once: every form once, in order, the commas
    // and brackets right at every page's edge, forms in another spelling
    // written anew wherever they fall.
    auto const page = static_cast<int>(api_intake::pending_page_rows);
    // The sizes sit on and around the edges of a page, where a comma or bracket could be lost or
    // doubled.
    struct Case {
        char const* name;
        int forms;
    };
    Case const cases[] = {
        { "none", 0 },
        { "one", 1 },
        { "a page but one", page - 1 },
        { "one page", page },
        { "a page and one", page + 1 },
        { "two pages", 2 * page },
        { "many pages", 17 * page + 3 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        clinic.exec("DELETE FROM intakes");
        add_pending(clinic, station.id, "p", c.forms);
        // The edits touch the second, the third and the last row, so they need at least three
        // rows. At exactly three the last row is also the third, and the text that is not JSON
        // replaces the other spelling.
        if (c.forms >= 3) {
            // One applied form leaves a gap; one stored in another spelling
            // and one that is not JSON are written anew.
            clinic.exec("UPDATE intakes SET status = 'applied' WHERE id = 'p0002'");
            clinic.exec("UPDATE intakes SET data_json = '{ \"b\": 1.50, \"a\": [1] }' WHERE id = 'p0003'");
            // The width of 4 must match the padding in add_pending(), or the update would hit no
            // row.
            clinic.exec(fmt::format("UPDATE intakes SET data_json = 'not json' WHERE id = 'p{:04}'", c.forms));
        }
        std::string whole;
        {
            // The inner braces end the hold on the database before the request is sent, since the
            // route has to read the same database.
            auto db = clinic.lock();
            auto pending = store::load_pending_intakes(*db);
            ASSERT_TRUE(pending) << pending.error().debug_string();
            whole = api_intake::intake_list_json_text(*pending);
        }
        auto reply = send(http::verb::get, "/api/intake/pending", Role::Nurse);
        ASSERT_EQ(reply.status_code(), 200u) << reply.body;
        EXPECT_EQ(reply.body, whole);
        auto const listed = static_cast<int>(nlohmann::json::parse(reply.body).size());
        // The measure is the number of forms listed, not inserted. Where one form was applied,
        // "one page" lists one fewer than a page and is answered whole, while "a page and one"
        // lists exactly a page and is already streamed.
        EXPECT_EQ(reply.stream != nullptr, listed >= page) << "a list longer than a page is made while it is sent, not held";
        EXPECT_EQ(clinic.state().pending_list_turns->held(nurse.id), 0u) << "a finished list gives its turn back";
    }
}

TEST_F(IntakeRoutesTest, APendingListFailsShortOnABadRowPastItsFirstPageAndGivesItsTurnBack)
{
    auto const page = static_cast<int>(api_intake::pending_page_rows);
    add_pending(clinic, station.id, "p", 3 * page);
    // Taken before the requests so that the turns can be checked after the failed ones as well.
    auto turns = clinic.state().pending_list_turns;

    // Past the first page the reply has begun, so it cannot become an error
    // reply: it ends without its end, which the client sees as a failure.
    clinic.exec(fmt::format("UPDATE intakes SET clinician_notes = x'07' WHERE id = 'p{:04}'", 2 * page + 1));
    // The damaged row is the first of the third page, so two good pages come before it. The
    // fixture's client reports the reply that breaks off by throwing.
    EXPECT_THROW(send(http::verb::get, "/api/intake/pending", Role::Nurse), std::runtime_error);
    EXPECT_EQ(turns->held(nurse.id), 0u) << "a failed list must not keep its user from the next";
    // On the first page it is still an error reply.
    clinic.exec("UPDATE intakes SET clinician_notes = x'07' WHERE id = 'p0001'");
    // Row p0001 is read before anything has been sent, so the status can still be 500. The turn
    // must be given back on this path too.
    EXPECT_EQ(send(http::verb::get, "/api/intake/pending", Role::Nurse).status_code(), 500u);
    EXPECT_EQ(turns->held(nurse.id), 0u);
}

// ---- apply ----

TEST_F(IntakeRoutesTest, ApplyRefusalsComeInOrderAndWriteNothing)
{
    // Three intakes stand for the states that apply tells apart: pending, already applied, and a
    // row whose form cannot be parsed.
    auto pending = submit(R"({"name":"Jane Doe"})");
    auto applied = submit(R"({"name":"Ann Applied"})");
    ASSERT_EQ(apply(applied).status_code(), 200u);
    clinic.exec("INSERT INTO intakes (id, submitted_at, data_json) VALUES ('broken', '2025-01-01T00:00:00+00:00', '{oops')");
    // Counted after the successful apply above, which made a notebook of its own, so that any
    // later change comes from the refused requests.
    auto const notebooks = count("SELECT COUNT(*) FROM notebooks");

    struct Case {
        std::string name;
        Role role;
        std::string id;
        std::string body;
        unsigned status;
        std::string error;
    };
    std::vector<Case> cases {
        { "nurse, valid body", Role::Nurse, pending, "{}", 403, "forbidden: only doctors and admins can apply intakes" },
        { "station, unknown id", Role::Intake, "nope", "{}", 403, "forbidden: only doctors and admins can apply intakes" },
        { "unknown id", Role::Doctor, "nope", R"({"notebook_name":" "})", 404, "not found: intake nope" },
        { "applied, blank name", Role::Admin, applied, R"({"notebook_name":" "})", 409, "conflict: intake " + applied + " is already applied" },
        { "unreadable form, blank name", Role::Doctor, "broken", R"({"notebook_name":" "})", 500, "" },
        { "blank name", Role::Doctor, pending, R"({"notebook_name":" \u3000 "})", 400,
            "bad request: could not derive a notebook name; pass notebook_name explicitly" },
    };
    for (auto const& c : cases) {
        auto reply = apply(c.id, c.body, c.role);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        // An empty text means that the message is not compared. The case that has it is checked by
        // its code after the loop.
        if (!c.error.empty())
            EXPECT_EQ(body_json(reply)["error"], c.error) << c.name;
    }
    EXPECT_EQ(body_json(apply("broken"))["code"], "internal");
    // The refused requests must leave the intake pending and add no notebook.
    EXPECT_EQ(status_of(pending), "pending");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks"), notebooks);
    // The same request without the blank name goes through.
    EXPECT_EQ(apply(pending).status_code(), 200u);
}

TEST_F(IntakeRoutesTest, ApplyNamesTheNotebookFromTheFormOrTheRequest)
{
    struct Case {
        std::string form;
        std::string body;
        std::string name; // empty: the dated fallback
    };
    // Name and dob are trimmed, and a dob that is blank or no string is left out. Without a usable
    // name the dob alone does not help, and the dated name is used. A name in the request wins
    // over the form's and is trimmed as well, while null counts as not given.
    std::vector<Case> cases {
        { R"({"name":"  Jane Doe ","dob":" 1980-02-03 "})", "{}", "Jane Doe (1980-02-03)" },
        { R"({"name":"John Roe","dob":"  "})", "{}", "John Roe" },
        { R"({"name":"John Roe 2","dob":19800203})", "{}", "John Roe 2" },
        { R"({"dob":"1980-02-03"})", "{}", "" },
        { R"({"name":"   ","dob":"1980-02-03"})", "{}", "" },
        { R"({"name":42,"dob":"1980-02-03"})", "{}", "" },
        { R"(["name","Jane"])", R"({"notebook_name":null})", "" },
        { R"({"name":"Ignored"})", R"({"notebook_name":"  Given Name\t"})", "Given Name" },
    };
    // The group captures the date and time without the word in front, ready to be parsed.
    std::regex dated("Intake (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.form + " " + c.body);
        // Rounded down to the minute because the name holds no seconds. An apply at 09:05:40 is
        // named 09:05, which would otherwise lie before the start of the request.
        auto before = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
        auto reply = apply(submit(c.form), c.body);
        ASSERT_EQ(reply.status_code(), 200u) << reply.body;
        auto after = std::chrono::system_clock::now();
        auto notebook = body_json(reply)["applied_to_notebook_id"].get<std::int64_t>();
        auto name = text(fmt::format("SELECT name FROM notebooks WHERE id = {}", notebook));
        if (c.name.empty()) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(name, match, dated)) << name;
            // Turns the name's time into one that the parser takes: the character at index 10 is
            // the space, so "2025-03-04 09:05" becomes "2025-03-04T09:05:00Z".
            auto when = parse_rfc3339(match[1].str().replace(10, 1, "T") + ":00Z");
            ASSERT_TRUE(when.has_value());
            EXPECT_TRUE(*when >= TimeInstant::from(before) && *when <= TimeInstant::from(after)) << name;
            // Two fallbacks in one minute would clash: keep them apart.
            clinic.exec(fmt::format("UPDATE notebooks SET name = 'dated {0}' WHERE id = {0}", notebook));
        } else {
            EXPECT_EQ(name, c.name);
            // The master note's title is the notebook's name followed by an em dash and "intake".
            EXPECT_EQ(text(fmt::format("SELECT title FROM notes WHERE notebook_id = {}", notebook)), c.name + " \u2014 intake");
        }
    }
}

TEST_F(IntakeRoutesTest, ApplyTellsThoseWhoMaySeeTheNewDocket)
{
    // One fake connection for each role, registered before the apply, so that each queue shows
    // what that user was told.
    std::map<Role, std::shared_ptr<test::realtime::FakeQueue>> queues;
    for (auto const* user : { &admin, &doctor, &nurse, &station }) {
        queues[user->role] = std::make_shared<test::realtime::FakeQueue>();
        clinic.state().hub->register_connection(user->id, user->display_name, "key", queues[user->role]);
    }
    auto reply = apply(submit(R"({"name":"Jane Doe"})"));
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    // The event carries the notebook's id as a string, although the apply's reply gives it as a
    // number.
    auto expected = fmt::format(R"({{"by_display_name":"{}","by_user_id":"{}","notebook_id":"{}","type":"notebook.created"}})",
        doctor.display_name, doctor.id, body_json(reply)["applied_to_notebook_id"].get<std::int64_t>());
    // The docket is the applying doctor's and not shared: the station does not see it.
    for (auto const& [role, queue] : queues)
        EXPECT_EQ(queue->take(), role == Role::Intake ? std::vector<std::string> {} : std::vector<std::string> { expected }) << role_text(role);
    // A refused apply tells nobody.
    EXPECT_EQ(apply("nope").status_code(), 404u);
    // The earlier take() calls are expected to have emptied the queues, so anything found now
    // would come from the refused apply.
    for (auto const& [role, queue] : queues)
        EXPECT_TRUE(queue->take().empty()) << role_text(role);
}

TEST_F(IntakeRoutesTest, ApplyWritesNotebookNoteIntakeAndAuditTogether)
{
    // The markup in the allergies shows where text is escaped on its way into the note.
    auto id = submit(R"({"name":"Jane Doe","dob":"1980-02-03","Allergies":"nuts <b>&</b>"})");
    auto reply = apply(id, R"({"clinician_notes":"  Seen by Dr A.  "})", Role::Admin);
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    auto intake = body_json(reply);
    auto notebook = intake["applied_to_notebook_id"].get<std::int64_t>();
    auto note = intake["applied_to_master_id"].get<std::string>();
    EXPECT_EQ(intake["status"], "applied");
    EXPECT_EQ(intake["applied_by_user_id"], admin.id);
    EXPECT_EQ(intake["clinician_notes"], "  Seen by Dr A.  ");
    // A later read by another role gives the very bytes that the apply answered.
    EXPECT_EQ(send(http::verb::get, "/api/intake/" + id, Role::Nurse).body, reply.body);
    EXPECT_EQ(send(http::verb::get, "/api/intake/pending", Role::Nurse).body, "[]");

    // Joining with || gives NULL as soon as one value is NULL, so the key that is expected to be
    // NULL goes through ifnull. The 0 says that the new docket is not shared.
    EXPECT_EQ(text(fmt::format("SELECT name || '|' || owner_user_id || '|' || is_shared || '|' || master_note_id || '|' || "
                               "ifnull(patient_canonical_key, 'null') FROM notebooks WHERE id = {}", notebook)),
        "Jane Doe (1980-02-03)|" + admin.id + "|0|" + note + "|null");
    // The "1" after the administrator's id says that the note was created and updated at the same
    // time. In "1000" the first digit says that this was the time of the apply, and the three
    // zeros are the template, shared and deleted flags.
    EXPECT_EQ(text(fmt::format("SELECT title || '|' || created_by_user_id || '|' || (created_at = updated_at) || '|' || "
                               "(created_at = '{}') || is_template || is_shared || is_deleted FROM notes WHERE id = '{}'",
                      intake["applied_at"].get<std::string>(), note)),
        "Jane Doe (1980-02-03) \u2014 intake|" + admin.id + "|1|1000");
    // The body is a version of the note's own: its id and a unique suffix.
    auto const body_path = text("SELECT body_path FROM notes WHERE id = '" + note + "'");
    EXPECT_TRUE(body_path.starts_with(note + ".") && body_path.ends_with(".md")) << body_path;
    // The form's values are escaped for HTML, while the clinician's notes go in as typed, with
    // their leading and trailing blanks. The form's lines follow the sorted keys.
    auto markdown = "# Patient master\n\n## Intake form\n\n- **Allergies**: nuts &lt;b&gt;&amp;&lt;/b&gt;\n- **dob**: 1980-02-03\n"
                    "- **name**: Jane Doe\n\n## Clinician notes at intake\n\n  Seen by Dr A.  \n";
    EXPECT_EQ(file_bytes(body_path), markdown);
    // Its words are in the index, its start is the list's preview.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'allergies AND clinician' AND rowid = (SELECT rowid FROM notes WHERE id = '"
                  + note + "')"),
        1);
    // This note is short enough for its preview to be the whole text.
    EXPECT_EQ(text("SELECT preview FROM notes WHERE id = '" + note + "'"), markdown);
    // The pattern would also catch an audit entry about a notebook, so the single expected entry
    // shows that making the docket is recorded under the apply alone.
    EXPECT_EQ(text("SELECT group_concat(action || ':' || ifnull(note_id, '-') || ':' || ifnull(notebook_id, '-') || ':' || details, ' / ') "
                   "FROM (SELECT * FROM audit_log WHERE action LIKE 'intake.apply' OR action LIKE 'notebook%' ORDER BY id)"),
        fmt::format("intake.apply:{}:{}:intake_id={}", note, notebook, id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags") + count("SELECT COUNT(*) FROM notebook_acl"), 0);

    // The docket going takes the intake's references with it.
    clinic.exec(fmt::format("DELETE FROM notes WHERE notebook_id = {0}; DELETE FROM notebooks WHERE id = {0}", notebook));
    // Read again after the docket was deleted: both references are null, but the intake remains
    // and stays applied.
    auto later = body_json(send(http::verb::get, "/api/intake/" + id, Role::Doctor));
    EXPECT_TRUE(later["applied_to_notebook_id"].is_null());
    EXPECT_TRUE(later["applied_to_master_id"].is_null());
    EXPECT_EQ(later["status"], "applied");

    // Applied once, never again.
    auto again = apply(id);
    // The status decides, not the docket: with the docket gone, a second apply is still a
    // conflict.
    EXPECT_EQ(again.status_code(), 409u);
    EXPECT_EQ(body_json(again)["error"], "conflict: intake " + id + " is already applied");
}

TEST_F(IntakeRoutesTest, ApplyRefusesATakenNameInAnyCaseAndLeavesTheIntakePending)
{
    clinic.add_notebook({ .name = "Jane Doe (1980-02-03)" });
    // The second form differs from the existing notebook in case alone and must clash just the
    // same.
    for (auto const* form : { R"({"name":"Jane Doe","dob":"1980-02-03"})", R"({"name":"jane doe","dob":"1980-02-03"})" }) {
        SCOPED_TRACE(form);
        auto id = submit(form);
        // The counts are taken after the submission, because that writes an audit row of its own.
        auto files = note_files();
        auto rows = count("SELECT (SELECT COUNT(*) FROM notebooks) + (SELECT COUNT(*) FROM notes) + (SELECT COUNT(*) FROM audit_log)");
        auto reply = apply(id);
        EXPECT_EQ(reply.status_code(), 409u) << reply.body;
        // The message repeats the name as it was asked for, not as the existing notebook spells
        // it.
        auto const asked = nlohmann::json::parse(form)["name"].get<std::string>() + " (1980-02-03)";
        EXPECT_EQ(body_json(reply)["error"], "conflict: a notebook named '" + asked + "' already exists");
        EXPECT_EQ(status_of(id), "pending");
        EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM notebooks) + (SELECT COUNT(*) FROM notes) + (SELECT COUNT(*) FROM audit_log)"), rows);
        EXPECT_EQ(note_files(), files);
        // The same intake goes through under a name of its own.
        auto renamed = apply(id, fmt::format(R"({{"notebook_name":"Jane Doe {}"}})", count("SELECT COUNT(*) FROM notebooks")));
        // The name built above ends in the current number of notebooks, "Jane Doe 1" in the first
        // round and "Jane Doe 2" in the second, so the two rounds do not clash.
        EXPECT_EQ(renamed.status_code(), 200u) << renamed.body;
    }
}

TEST_F(IntakeRoutesTest, AFailedApplyLeavesNothingAndARetrySucceeds)
{
    auto id = submit(R"({"name":"Retry Patient"})");
    // The trigger fails the insert of the apply's audit row and nothing else. The notebook, the
    // note, its search entry and its file must all be gone afterwards, so the audit row has to
    // share their fate.
    clinic.exec("CREATE TRIGGER refuse_apply BEFORE INSERT ON audit_log WHEN NEW.action = 'intake.apply' "
                "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
    auto failed = apply(id);
    EXPECT_EQ(failed.status_code(), 500u) << failed.body;
    EXPECT_EQ(status_of(id), "pending");
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks") + count("SELECT COUNT(*) FROM notes") + count("SELECT COUNT(*) FROM notes_fts"), 0);
    EXPECT_EQ(note_files(), 0u);

    clinic.exec("DROP TRIGGER refuse_apply");
    auto retried = apply(id);
    ASSERT_EQ(retried.status_code(), 200u) << retried.body;
    EXPECT_EQ(text("SELECT name FROM notebooks"), "Retry Patient");
    // One file, so the failed attempt left none beside that of the retry.
    EXPECT_EQ(note_files(), 1u);
}

// ---- the master note's text ----

TEST(IntakeMasterText, FormsAndNotes)
{
    using nlohmann::json;
    std::string const head = "# Patient master\n\n## Intake form\n\n";
    struct Case {
        std::string form;
        // Absent and empty differ: nothing leaves the clinician's section out, while an empty
        // string still writes its heading.
        std::optional<std::string> notes;
        std::string after_head;
    };
    // Strings are written as they are, line breaks included, and other values as JSON with sorted
    // keys. Keys and values of an object are escaped for HTML. A form that is no object goes into
    // a code fence, where "<x>" stays unescaped. Capital "B" comes before "a" because the order is
    // by byte.
    std::vector<Case> cases {
        { R"({"b":"two\nlines","B":1.5,"a":true,"n":null,"arr":[1,"x"],"obj":{"z":1,"a":"<i>"},"s":""})", std::nullopt,
            "- **B**: 1.5\n- **a**: true\n- **arr**: [1,\"x\"]\n- **b**: two\nlines\n- **n**: null\n"
            "- **obj**: {\"a\":\"&lt;i&gt;\",\"z\":1}\n- **s**: \n" },
        { R"({"<k>&":"v"})", std::nullopt, "- **&lt;k&gt;&amp;**: v\n" },
        { "{}", std::nullopt, "" },
        { "{}", std::string(), "\n## Clinician notes at intake\n\n\n" },
        { R"({"a":1})", std::string("Keep <b>raw</b>"), "- **a**: 1\n\n## Clinician notes at intake\n\nKeep <b>raw</b>\n" },
        { R"([1,{"b":2,"a":"<x>"}])", std::nullopt, "```\n[1,{\"a\":\"<x>\",\"b\":2}]\n```\n" },
        { R"("a string")", std::nullopt, "```\n\"a string\"\n```\n" },
        { "null", std::nullopt, "```\nnull\n```\n" },
        { "42", std::string("n"), "```\n42\n```\n\n## Clinician notes at intake\n\nn\n" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(patient_master::intake_master_markdown(json::parse(c.form), c.notes), head + c.after_head) << c.form;
}

TEST(IntakeMasterText, DerivedNameUsesUtcToTheMinute)
{
    // Two hours ahead of UTC, 09:05:59.9 is 07:05:59.9 there. The expected 07:05 shows that
    // seconds are cut off and not rounded up to 07:06.
    auto when = parse_rfc3339("2025-03-04T09:05:59.900+02:00");
    ASSERT_TRUE(when.has_value());
    EXPECT_EQ(patient_master::derive_intake_notebook_name(nlohmann::json::parse(R"({"dob":"x"})"), *when->to_clock()), "Intake 2025-03-04 07:05");
    // A no-break space and an em space are trimmed from the name like ordinary blanks, and the tab
    // from the dob.
    EXPECT_EQ(patient_master::derive_intake_notebook_name(nlohmann::json::parse(R"({"name":"\u00a0Ana\u2003","dob":"\tx "})"), *when->to_clock()), "Ana (x)");
}

} // namespace
} // namespace velmora
