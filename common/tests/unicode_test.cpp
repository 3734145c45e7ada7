/*
 * Pins the text helpers on UTF-8 input: trimming and word splitting, case mapping, validity, lossy
 * repair, counting and character properties. Ill-formed bytes run through most of the tests:
 * trimming and case mapping keep them as they are, is_valid_utf8 refuses them, and lossy_utf8 and
 * for_each_code_point put U+FFFD in their place.
 */
#include "velmora/common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacter)
{
    std::string const all_white_space = "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000";
    EXPECT_EQ(trim(all_white_space + "a b" + all_white_space), "a b");
    EXPECT_EQ(trim_start("\u3000x\u3000"), "x\u3000");
    EXPECT_EQ(trim_end("\u3000x\u3000"), "\u3000x");
    // Not White_Space: zero width space, byte order mark, Mongolian vowel separator.
    EXPECT_EQ(trim("\u200Bx\uFEFF\u180E"), "\u200Bx\uFEFF\u180E");
    // A stray FF byte is not white space, so it stops the trimming and shelters the blanks behind
    // it.
    EXPECT_EQ(trim("\xFF x \xFF"), "\xFF x \xFF");
}

TEST(UnicodeText, SplitsWordsAtWhiteSpaceRuns)
{
    // A run of white space is one separator, so the two no-break spaces give no empty word between
    // them.
    EXPECT_EQ(split_words("  a\u00A0\u00A0b\tc\u3000"), (std::vector<std::string_view> { "a", "b", "c" }));
    EXPECT_TRUE(split_words(" \u2003 ").empty());
    EXPECT_TRUE(split_words("").empty());
}

TEST(UnicodeText, FullCaseMappings)
{
    // Full mappings may change the number of characters: ß becomes SS, and the single ligature ﬁ
    // becomes two letters.
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_upper("ﬁle"), "FILE");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "\u03BF\u03B4\u03BF\u03C2"); // final sigma
    EXPECT_EQ(to_lower("İ"), "i\u0307");                      // root locale, no Turkish tailoring
    // Only A to Z are mapped, so À stays a capital.
    EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
    EXPECT_EQ(to_lower("A\xFFZ"), "a\xFFz");
}

TEST(UnicodeText, Utf8Validity)
{
    EXPECT_TRUE(is_valid_utf8("plain ascii text of some length"));
    EXPECT_TRUE(is_valid_utf8("é😀"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")); // beyond U+10FFFF
    EXPECT_FALSE(is_valid_utf8("abcdefgh\xE2\x82"));  // cut off
}

TEST(UnicodeText, LossyConversionReplacesEachIllFormedRun)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // EF BF BD is U+FFFD in UTF-8. E2 82 begins a possible character and is replaced once; after
    // ED, A0 is not allowed, so ED A0 80 gives three replacements. The literal "a\xFF" "b" is
    // split because b is a hex digit and would join the escape.
    Case const cases[] = {
        { "plain", "plain" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "a\xFF" "b", "a\xEF\xBF\xBD" "b" },
        { "\xE2\x82", "\xEF\xBF\xBD" },                    // one cut-off sequence, one replacement
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },          // overlong: two bytes, two replacements
        { "12345678\xED\xA0\x80", "12345678\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
}

TEST(UnicodeText, CharacterCountsAndProperties)
{
    EXPECT_EQ(code_point_count(""), 0u);
    EXPECT_EQ(code_point_count("abc"), 3u);
    EXPECT_EQ(code_point_count("é😀"), 2u);
    // Each ill-formed byte counts as one: a, FF and FE make three.
    EXPECT_EQ(code_point_count("a\xFF\xFE"), 3u);

    std::vector<char32_t> seen;
    for_each_code_point("a\xFFé", [&](char32_t c, std::string_view) { seen.push_back(c); });
    EXPECT_EQ(seen, (std::vector<char32_t> { U'a', U'\uFFFD', U'é' }));

    // ASCII answered without ICU must agree with ICU's answer above it.
    EXPECT_TRUE(is_alphabetic(U'z'));
    EXPECT_TRUE(is_alphabetic(U'ß'));
    EXPECT_FALSE(is_alphabetic(U'_'));
    EXPECT_TRUE(is_numeric(U'7'));
    // Numeric is wider than decimal digits: a Roman numeral and a fraction count too.
    EXPECT_TRUE(is_numeric(U'Ⅻ'));
    EXPECT_TRUE(is_numeric(U'½'));
    EXPECT_FALSE(is_numeric(U'x'));
    EXPECT_TRUE(is_alphanumeric(U'٣'));
    // Beyond the Basic Multilingual Plane: CJK extension B, mathematical letters and digits, an emoji.
    EXPECT_TRUE(is_alphabetic(U'\U00020000'));
    EXPECT_TRUE(is_alphabetic(U'\U0001D400'));
    EXPECT_TRUE(is_numeric(U'\U0001D7CE'));
    EXPECT_FALSE(is_alphanumeric(U'\U0001F600'));
    // Not every control character is white space: U+001F is not, while U+0085, the next-line
    // control, is.
    EXPECT_FALSE(is_white_space(U'\x1F'));
    EXPECT_TRUE(is_white_space(U'\x85'));
}

} // namespace
} // namespace velmora
