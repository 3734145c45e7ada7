#include "velmora/common/json_text.hpp"
#include "velmora/common/strict_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace velmora {
namespace {

// The compact writer's text of the same string: the reference every case
// is held to, byte for byte.
std::string reference(std::string const& text)
{
    return to_compact(nlohmann::json(text));
}

std::string written(std::string const& text)
{
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_TRUE(out.starts_with("prefix:")) << text;
    return out.substr(7);
}

TEST(JsonText, WritesWhatTheCompactWriterWrites)
{
    std::string const cases[] = {
        "",
        "plain",
        "exactly8",
        "sixteen bytes!!!",
        "a \"quoted\" word and a back\\slash",
        "line\nbreak\ttab\rreturn\bbell\fform",
        std::string("nul\0inside", 10),
        "\x01\x1f\x7f",
        // Multi-byte characters whose continuation bytes look like '"' (0xA2),
        // '\\' (0xDC) or a control character (0x9C) once their high bit is dropped.
        "caf\xc3\xa9 \xc3\xa2 \xc3\x9c \xd0\x9c \xe2\x82\xac \xf0\x9f\x98\x80",
        "\xc3\xa2\xc3\xa2\xc3\xa2\xc3\xa2\xc3\xa2 after eight non-ASCII bytes \"",
        // Ill-formed: a lone continuation byte, a cut sequence at the end, an
        // overlong form, a surrogate, a byte that never occurs.
        "bad \x80 byte",
        "cut at the end \xe2\x82",
        "overlong \xc0\x80",
        "surrogate \xed\xa0\x80",
        "never \xff",
    };
    for (auto const& text : cases)
        EXPECT_EQ(written(text), reference(text)) << text;

    // Every byte below 0x20 at every position of a 17-byte run, across the
    // eight-byte steps of the scan.
    for (int byte = 0; byte < 0x20; ++byte) {
        for (std::size_t at = 0; at < 17; ++at) {
            std::string text(17, 'x');
            text[at] = static_cast<char>(byte);
            EXPECT_EQ(written(text), reference(text)) << byte << " at " << at;
        }
    }
}

TEST(JsonText, RandomBytesMatchTheCompactWriter)
{
    std::mt19937 random(20261214);
    // Mostly text with some escapes, some non-ASCII and now and then a stray byte.
    std::string const alphabet = std::string("abcdefgh ijklmnop \"\\\n\t") + "\xc3\xa9\xe2\x82\xac" + std::string(1, '\x80') + "\x01";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 64, ' ');
        for (auto& c : text)
            c = alphabet[random() % alphabet.size()];
        EXPECT_EQ(written(text), reference(text)) << text;
    }
}

} // namespace
} // namespace velmora
