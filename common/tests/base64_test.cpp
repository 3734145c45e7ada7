/*
 * Holds the decoder to a single accepted spelling of each byte string, then the encoder to the
 * decoder. A table pairs each text with its bytes or its exact error message; a loop then sends
 * growing byte strings through both directions.
 */
#include "velmora/common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

std::vector<unsigned char> bytes_of(std::string_view text) { return { text.begin(), text.end() }; }

// Whole groups are decoded four symbols at a time and the rest one by one:
// a fault must be found, and worded with its offset, wherever it falls.
TEST(Base64, DecodesOnlyTheCanonicalFormAndNamesTheFirstFault)
{
    struct Case {
        std::string_view text;
        std::string_view bytes; // when decoded
        std::string_view error; // when refused
    };
    // In "TWFuTR==" the R is 17, binary 010001: two bits finish the byte and the other four must
    // be zero, so only Q, 010000, is accepted there. "TWFuTWFu TWF" is twelve characters long, so
    // it passes the length check and fails on the blank.
    Case const cases[] = {
        { "", "", {} },
        { "TWFu", "Man", {} },
        { "TWE=", "Ma", {} },
        { "TQ==", "M", {} },
        { "TWFuTWFuTWFu", "ManManMan", {} },
        { "+/+/", "\xfb\xff\xbf", {} },
        { "TWFuTQ==", "ManM", {} },
        { "TWF", {}, "invalid length 3: not a multiple of 4" },
        { "TW=u", {}, "invalid byte 61 at offset 2" },
        { "TWFuTWF!TWFu", {}, "invalid byte 33 at offset 7" },
        { "TWFuTWFu TWF", {}, "invalid byte 32 at offset 8" },
        { "TWFuT-==", {}, "invalid byte 45 at offset 5" },
        { "TWFuTR==", {}, "invalid last symbol at offset 5: trailing bits are not zero" },
        { "TWFuTWE=", "ManMa", {} },
        { "TWFuTWD=", {}, "invalid last symbol at offset 6: trailing bits are not zero" },
        { "TQ==TWFu", {}, "invalid byte 61 at offset 2" },
    };
    for (auto const& c : cases) {
        auto const decoded = base64_decode_strict(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, bytes_of(c.bytes)) << c.text;
        } else {
            // ASSERT rather than EXPECT, since error() is read next.
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips)
{
    std::vector<unsigned char> bytes;
    for (int length = 0; length < 300; ++length) {
        auto const text = base64_encode(bytes);
        auto const decoded = base64_decode_strict(text);
        ASSERT_TRUE(decoded) << "length " << length;
        EXPECT_EQ(*decoded, bytes) << "length " << length;
        // Appending last keeps the size equal to length. 37 is odd, so 256 steps in a row give
        // every byte value once.
        bytes.push_back(static_cast<unsigned char>(length * 37 + 11));
    }
}

} // namespace
} // namespace velmora
