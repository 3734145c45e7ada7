/*
 * Holds the hex, percent-decoding and trimming helpers to exact results. The cases sit where such
 * code tends to slip: digits of either case, text that only resembles an escape, empty input, NUL
 * and bytes above 0x7F.
 */
#include "velmora/common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora {
namespace {

TEST(AsciiText, HexValueOfEveryByte)
{
    std::string_view const digits = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
        char const c = static_cast<char>(byte);
        // Capitals are folded to lower case, so the position in digits is the value: 'C' becomes
        // 'c', found at 12. A byte that is not found must give -1.
        auto const lower = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
        int const expected = lower == std::string_view::npos ? -1 : static_cast<int>(lower);
        EXPECT_EQ(hex_value(c), expected) << "byte " << byte;
    }
}

TEST(AsciiText, HexLowerWritesTwoDigitsAByte)
{
    // The explicit length keeps the leading NUL, which would otherwise end the text at once.
    EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\x10\xab\xff", 5)), "000f10abff");
    EXPECT_EQ(hex_lower(std::string_view()), "");
}

TEST(AsciiText, PercentDecoding)
{
    struct Case {
        std::string_view text;
        PlusSign plus;
        std::string_view bytes;
    };
    // PlusSign matters only for a bare '+': %2B is a plus even under IsBlank.
    Case const cases[] = {
        { "a%20b", PlusSign::IsBlank, "a b" },
        { "%2b%2B", PlusSign::IsBlank, "++" },
        { "a+b", PlusSign::IsBlank, "a b" },
        { "a+b", PlusSign::StaysPlus, "a+b" },
        // Not an escape: kept as written, never half-decoded.
        { "%zz%4", PlusSign::IsBlank, "%zz%4" },
        { "%", PlusSign::StaysPlus, "%" },
        { "%4g", PlusSign::StaysPlus, "%4g" },
        { "100%", PlusSign::StaysPlus, "100%" },
        // An escape ends the text exactly.
        { "x%41", PlusSign::StaysPlus, "xA" },
        // Decoded bytes are not decoded again.
        { "%2541", PlusSign::StaysPlus, "%41" },
        // Any byte, NUL and invalid UTF-8 included.
        { "%00%FF", PlusSign::StaysPlus, std::string_view("\x00\xff", 2) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(percent_decode_bytes(c.text, c.plus), c.bytes) << c.text;
}

TEST(AsciiText, TrimsOnlyBlanksAndTabs)
{
    EXPECT_EQ(trim_blanks(" \t a b\t \t"), "a b");
    EXPECT_EQ(trim_blanks(" \t "), "");
    // Other white space is content here.
    EXPECT_EQ(trim_blanks("\r\na\n"), "\r\na\n");
    // In UTF-8 the no-break space is C2 A0, and neither byte is a blank or a tab.
    EXPECT_EQ(trim_blanks("\u00A0a"), "\u00A0a");
}

} // namespace
} // namespace velmora
