// A note's tag names are put in order by the server (note_tag_names), not by
// SQLite's ORDER BY: the order must stay the one SQLite's NOCASE gives.

#include "db/database.hpp"
#include "store/note_tags.hpp"
#include "test_support/db_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::must;

TEST(TagOrder, IsSqlitesNocaseOrder)
{
    // Letters of both cases, the signs between 'Z' and 'a' (which only a
    // folded comparison puts before letters), digits, a blank, prefixes of
    // each other and bytes above ASCII, which NOCASE does not fold. No two
    // are equal under NOCASE, as tag names never are.
    std::vector<std::string> const names = { "beta", "Alpha", "gamma", "_under", "Zeta", "zeta2", "a", "A1", "\xC3\x84rzte", "zz", "[x",
        "`y", "Ab", "abc", "ABCD", "\xC3\xA9t\xC3\xA9", "9", " space", "knee", "Knee pain", "x-ray", "X_RAY" };

    auto database = must(Database::open_in_memory());
    std::vector<std::string> by_sqlite;
    {
        auto db = database->lock();
        must(db->exec_batch("CREATE TEMP TABLE names (name TEXT NOT NULL)"));
        for (auto const& name : names)
            must(db->execute("INSERT INTO names (name) VALUES (?1)", name));
        auto rows = must(db->prepare("SELECT name FROM names ORDER BY name COLLATE NOCASE"));
        while (must(rows.step()))
            by_sqlite.push_back(must(rows.text(0)));
    }

    auto by_server = names;
    std::sort(by_server.begin(), by_server.end(), store::nocase_less);
    EXPECT_EQ(by_server, by_sqlite);
}

} // namespace
} // namespace velmora
