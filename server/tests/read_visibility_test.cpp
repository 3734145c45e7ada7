// The note-visibility condition, the identifier guard and the paging rule
// with its strict query reading.

#include "http/request.hpp"
#include "routes/api_read/search.hpp"
#include "routes/api_read/visibility.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::api_read {
namespace {

TEST(VisibleNotesClause, WritesTheExactConditionForEachShape)
{
    struct Case {
        char const* name;
        std::vector<std::int64_t> full;
        std::vector<std::int64_t> limited;
        std::string user_id;
        std::string prefix;
        std::string expected;
    };
    Case const cases[] = {
        { "both lists, no prefix", { 3, 7 }, { 9 }, "abc-123", "",
            "notebook_id IN (3,7) OR (notebook_id IN (9) AND (created_by_user_id = 'abc-123' OR id IN (SELECT note_id FROM note_acl "
            "WHERE user_id = 'abc-123') OR id = (SELECT master_note_id FROM notebooks WHERE id = notebook_id)))" },
        { "both lists, prefix n", { 3, 7 }, { 9 }, "abc-123", "n",
            "n.notebook_id IN (3,7) OR (n.notebook_id IN (9) AND (n.created_by_user_id = 'abc-123' OR n.id IN (SELECT note_id FROM "
            "note_acl WHERE user_id = 'abc-123') OR n.id = (SELECT master_note_id FROM notebooks WHERE id = n.notebook_id)))" },
        { "only full", { 1, 2, 40 }, {}, "abc-123", "", "notebook_id IN (1,2,40)" },
        { "only limited keeps its parentheses", {}, { 5, 6 }, "u-1", "",
            "(notebook_id IN (5,6) AND (created_by_user_id = 'u-1' OR id IN (SELECT note_id FROM note_acl WHERE user_id = 'u-1') "
            "OR id = (SELECT master_note_id FROM notebooks WHERE id = notebook_id)))" },
        { "both empty", {}, {}, "abc-123", "n", "1 = 0" },
        { "negative and large ids in decimal", { -4, 9223372036854775807 }, {}, "x", "", "notebook_id IN (-4,9223372036854775807)" },
        { "hostile id cannot close the literal", {}, { 2 }, "x' OR '1'='1'; DROP TABLE notes; --", "",
            "(notebook_id IN (2) AND (created_by_user_id = 'xOR11DROPTABLEnotes--' OR id IN (SELECT note_id FROM note_acl WHERE "
            "user_id = 'xOR11DROPTABLEnotes--') OR id = (SELECT master_note_id FROM notebooks WHERE id = notebook_id)))" },
        { "id of only dropped characters is empty, master term stays", {}, { 2 }, "'\" ;é", "",
            "(notebook_id IN (2) AND (created_by_user_id = '' OR id IN (SELECT note_id FROM note_acl WHERE user_id = '') OR id = "
            "(SELECT master_note_id FROM notebooks WHERE id = notebook_id)))" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(visible_notes_clause(c.full, c.limited, c.user_id, c.prefix), c.expected) << c.name;
}

TEST(SanitizeIdLiteral, KeepsOnlyAsciiLettersDigitsAndHyphens)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        { "3f2b8c1e-7d4a-4e6b-9c0d-1a2b3c4d5e6f", "3f2b8c1e-7d4a-4e6b-9c0d-1a2b3c4d5e6f" },
        { "ABC-xyz-019", "ABC-xyz-019" },
        { "a b\tc\n", "abc" },
        { "o'brien\"--", "obrien--" },
        { "Ωmega١٢", "mega" }, // non-ASCII letters and digits are dropped
        { std::string("a\0b", 3), "ab" },
        { "';\\%_*", "" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_id_literal(c.input), c.expected) << c.input;
}

// The paging rule and the strict reading of the query record, one table:
// each query string either gives bounds and the deleted switch, or is the
// framework's plain 400 whose text starts with the refusal prefix.
TEST(NotesPageQuery, PagingRuleAndStrictReading)
{
    struct Case {
        char const* query;
        std::optional<PageBounds> bounds; // nothing: refused
        bool include_deleted = false;
    };
    Case const cases[] = {
        { "", PageBounds { 100, 0 } },
        { "limit=0", PageBounds { 1, 0 } },
        { "limit=-3", PageBounds { 1, 0 } },
        { "limit=1", PageBounds { 1, 0 } },
        { "limit=500", PageBounds { 500, 0 } },
        { "limit=501", PageBounds { 500, 0 } },
        { "limit=1000", PageBounds { 500, 0 } },
        { "limit=%2B7", PageBounds { 7, 0 } }, // "%2B" is a plus sign
        { "limit=-9223372036854775808", PageBounds { 1, 0 } },
        { "offset=-1", PageBounds { 100, 0 } },
        { "offset=0", PageBounds { 100, 0 } },
        { "offset=1000000", PageBounds { 100, 1000000 } },
        { "limit=20&offset=40", PageBounds { 20, 40 } },
        { "include_deleted=true", PageBounds { 100, 0 }, true },
        { "include_deleted=false", PageBounds { 100, 0 }, false },
        { "sort=title&limit=5", PageBounds { 5, 0 } }, // unknown keys are ignored
        { "sort=a&sort=b", PageBounds { 100, 0 } },   // even twice
        { "limit=+2", std::nullopt },                  // form decoding: '+' is a blank
        { "limit=", std::nullopt },
        { "limit=ten", std::nullopt },
        { "limit=1.5", std::nullopt },
        { "limit=9223372036854775808", std::nullopt },
        { "offset=x", std::nullopt },
        { "limit=5&limit=6", std::nullopt },
        { "offset=1&offset=1", std::nullopt },
        { "include_deleted=1", std::nullopt },
        { "include_deleted=TRUE", std::nullopt },
        { "include_deleted=", std::nullopt },
    };
    for (auto const& c : cases) {
        auto request = make_request(http::verb::get, std::string("/api/notes/recent?") + c.query);
        auto query = NotesPageQuery::from_request(request);
        if (!c.bounds) {
            ASSERT_FALSE(query.has_value()) << c.query;
            EXPECT_EQ(query.error().status_code(), 400u) << c.query;
            EXPECT_TRUE(query.error().body.starts_with("Failed to deserialize query string: ")) << c.query << ": " << query.error().body;
            EXPECT_EQ(query.error().headers[http::field::content_type], "text/plain; charset=utf-8") << c.query;
            continue;
        }
        ASSERT_TRUE(query.has_value()) << c.query << ": " << query.error().body;
        EXPECT_EQ(query->bounds(), *c.bounds) << c.query;
        EXPECT_EQ(query->includes_deleted(), c.include_deleted) << c.query;
    }
}

TEST(SearchQuery, RequiresQAndReadsLimitsLikeThePageQuery)
{
    struct Case {
        char const* query;
        std::optional<std::string> q; // nothing: refused
        PageBounds bounds {};
    };
    Case const cases[] = {
        { "q=heart", "heart", { 100, 0 } },
        { "q=heart+attack", "heart attack", { 100, 0 } }, // form decoding
        { "q=a%2Bb", "a+b", { 100, 0 } },
        { "q=%20", " ", { 100, 0 } }, // trimmed later, then "q is required"
        { "q=x&limit=-5&offset=-3", "x", { 1, 0 } },
        { "q=x&limit=1000&page=2", "x", { 500, 0 } },
        { "", std::nullopt },
        { "limit=5", std::nullopt },
        { "q=a&q=b", std::nullopt },
        { "q=a&limit=abc", std::nullopt },
    };
    for (auto const& c : cases) {
        auto request = make_request(http::verb::get, std::string("/api/search?") + c.query);
        auto query = SearchQuery::from_request(request);
        if (!c.q) {
            ASSERT_FALSE(query.has_value()) << c.query;
            EXPECT_TRUE(query.error().body.starts_with("Failed to deserialize query string: ")) << c.query;
            continue;
        }
        ASSERT_TRUE(query.has_value()) << c.query;
        EXPECT_EQ(query->q, *c.q) << c.query;
        EXPECT_EQ(page_bounds(query->limit, query->offset), c.bounds) << c.query;
    }
}

} // namespace
} // namespace velmora::api_read
