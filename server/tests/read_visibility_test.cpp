// The paging rule with its strict query reading.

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

// Feeds tables of query strings to the two query readers and checks both outcomes, a parsed query
// or a refusal. A row's text is appended to a path, make_request wraps it in a GET request, and
// from_request reads it. Refusals pass through error_reply to see what the client receives.
// Numbers that can be read are clamped, not refused: the limit to 1 through 500 with 100 as
// default, a negative offset to 0. SearchQuery gets the same clamping by way of page_bounds and
// also demands q.
TEST(NotesPageQuery, PagingRuleAndStrictReading)
{
    struct Case {
        char const* query;
        std::optional<PageBounds> bounds; // nothing: refused
        bool include_deleted = false;
    };
    // The rows separate out of range from unreadable. 501 is a number, so it becomes 500, and
    // -9223372036854775808, the smallest signed 64-bit value, still becomes 1; 9223372036854775808
    // is one past the largest and is refused. A repeated limit or offset is refused even when both
    // values agree, as in offset=1 twice.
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
            // error() may be read here because the assertion above ends the test if a query came
            // back.
            auto refusal = error_reply(query.error());
            EXPECT_EQ(refusal.status_code(), 400u) << c.query;
            EXPECT_TRUE(refusal.body.starts_with("Failed to deserialize query string: ")) << c.query << ": " << refusal.body;
            EXPECT_EQ(refusal.headers[http::field::content_type], "text/plain; charset=utf-8") << c.query;
            continue;
        }
        ASSERT_TRUE(query.has_value()) << c.query << ": " << query.error().message();
        EXPECT_EQ(query->bounds(), *c.bounds) << c.query;
        EXPECT_EQ(query->includes_deleted(), c.include_deleted) << c.query;
    }
}

TEST(SearchQuery, RequiresQAndReadsLimitsLikeThePageQuery)
{
    struct Case {
        char const* query;
        std::optional<std::string> q; // nothing: refused
        // Refused rows leave this at its default, since the loop moves on before comparing it.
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
            EXPECT_TRUE(error_reply(query.error()).body.starts_with("Failed to deserialize query string: ")) << c.query;
            continue;
        }
        ASSERT_TRUE(query.has_value()) << c.query;
        EXPECT_EQ(query->q, *c.q) << c.query;
        // SearchQuery exposes limit and offset apart, so the test applies page_bounds itself: -5
        // and -3 come out as 1 and 0.
        EXPECT_EQ(page_bounds(query->limit, query->offset), c.bounds) << c.query;
    }
}

} // namespace
} // namespace velmora::api_read
