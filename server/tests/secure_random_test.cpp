#include "core/secure_random.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// The version digit and the variant digit of a hyphenated UUID, or '?' when
// the text is not one (length, hyphens, lower-case hex).
std::pair<char, char> version_and_variant(std::string_view id)
{
    if (id.size() != 36)
        return { '?', '?' };
    for (std::size_t at = 0; at < id.size(); ++at) {
        bool const hyphen_place = at == 8 || at == 13 || at == 18 || at == 23;
        char const c = id[at];
        bool const hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hyphen_place ? c != '-' : !hex)
            return { '?', '?' };
    }
    return { id[14], id[19] };
}

std::uint64_t leading_millis(std::string_view id)
{
    auto const digits = std::string(id.substr(0, 8)) + std::string(id.substr(9, 4));
    return std::stoull(digits, nullptr, 16);
}

std::uint64_t now_millis()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(SecureRandom, UuidsAreWellFormedAndDistinct)
{
    struct Case {
        std::string_view name;
        std::string (*make)();
        char version;
    };
    Case const cases[] = { { "v4", new_uuid_v4, '4' }, { "v7", new_uuid_v7, '7' } };
    for (auto const& c : cases) {
        std::set<std::string> seen;
        for (int i = 0; i < 1000; ++i) {
            auto id = c.make();
            auto [version, variant] = version_and_variant(id);
            EXPECT_EQ(version, c.version) << c.name << " " << id;
            EXPECT_NE(std::string_view("89ab").find(variant), std::string_view::npos) << c.name << " " << id;
            EXPECT_TRUE(seen.insert(id).second) << c.name << " repeated " << id;
        }
    }
}

// Imported notes rely on this: a later id goes in at the end of the notes key.
TEST(SecureRandom, VersionSevenIdsCarryTheTimeAndSortByIt)
{
    auto const before = now_millis();
    auto const first = new_uuid_v7();
    EXPECT_GE(leading_millis(first), before);
    EXPECT_LE(leading_millis(first), now_millis());

    // An id from a later millisecond sorts after it, whatever its random bits.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string later = new_uuid_v7();
    while (leading_millis(later) == leading_millis(first) && std::chrono::steady_clock::now() < deadline)
        later = new_uuid_v7();
    ASSERT_GT(leading_millis(later), leading_millis(first));
    EXPECT_LT(first, later);
}

} // namespace
} // namespace velmora
