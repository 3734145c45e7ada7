/*
 * Checks trimming, word splitting, case mapping and UTF-8 validation on fixed literals, with no
 * state shared between tests. Trimming and lower-casing must pass a malformed byte through
 * unchanged.
 */
#include "velmora/enex/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::enex {
namespace {

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacter)
{
    // U+2000, U+2005 and U+200A stand for the whole run of spaces U+2000 to U+200A.
    std::string const all_white_space = "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000";
    EXPECT_EQ(trim(all_white_space + "a b" + all_white_space), "a b");
    EXPECT_EQ(trim_start("\u3000x\u3000"), "x\u3000");
    EXPECT_EQ(trim_end("\u3000x\u3000"), "\u3000x");
    // Not White_Space: zero width space, byte order mark, Mongolian vowel separator.
    EXPECT_EQ(trim("\u200Bx\uFEFF\u180E"), "\u200Bx\uFEFF\u180E");
    // The stray byte is not white space, so trimming stops there and the inner spaces stay.
    EXPECT_EQ(trim("\xFF x \xFF"), "\xFF x \xFF");
}

TEST(UnicodeText, SplitsWordsAtWhiteSpaceRuns)
{
    // Two adjacent separators yield no empty word between them.
    EXPECT_EQ(split_words("  a\u00A0\u00A0b\tc\u3000"), (std::vector<std::string_view> { "a", "b", "c" }));
    EXPECT_TRUE(split_words(" \u2003 ").empty());
    EXPECT_TRUE(split_words("").empty());
}

TEST(UnicodeText, FullCaseMappings)
{
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    // One ligature becomes two letters, so the length can change.
    EXPECT_EQ(to_upper("ﬁle"), "FILE");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "\u03BF\u03B4\u03BF\u03C2"); // final sigma
    EXPECT_EQ(to_lower("İ"), "i\u0307");                      // root locale, no Turkish tailoring
    EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
    EXPECT_EQ(to_lower("A\xFFZ"), "a\xFFz");
}

TEST(UnicodeText, Utf8Validity)
{
    EXPECT_TRUE(is_valid_utf8("plain ascii text of some length"));
    EXPECT_TRUE(is_valid_utf8("é😀"));
    // Decodes to U+002F, which fits in one byte.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
    // Decodes to U+110000.
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")); // beyond U+10FFFF
    EXPECT_FALSE(is_valid_utf8("abcdefgh\xE2\x82"));  // cut off
}

} // namespace
} // namespace velmora::enex
