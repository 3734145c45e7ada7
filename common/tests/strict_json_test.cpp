/*
 * Tests two ways of parsing JSON text and the reader that takes typed fields out of the result.
 * parse_json_strict refuses a key repeated within one object, while parse_json_keeping_last lets
 * the last value win and lists the outer keys it met. Long strings are checked against nlohmann's
 * own parser as the reference, for values and for refusals. RecordReader is then tried on objects
 * and on positional arrays.
 */
#include "velmora/common/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepthAndReportsSyntaxWithoutTag)
{
    struct Case {
        std::string_view text;
        std::optional<JsonReadError::Kind> error;
        std::string_view detail;
    };
    // Keys are compared within one object only: the two `a` keys in the array sit in separate
    // objects and pass, while the pair nested under `x` is refused. An empty detail on a Syntax
    // case leaves the wording unchecked.
    Case const cases[] = {
        { R"({"a":1,"b":[{"c":2}]})", std::nullopt, "" },
        { R"({"a":1,"a":2})", JsonReadError::Kind::DuplicateKey, "duplicate field `a`" },
        { R"({"x":{"a":1,"a":2}})", JsonReadError::Kind::DuplicateKey, "duplicate field `a`" },
        { R"([{"a":1},{"a":2}])", std::nullopt, "" },
        { R"({"a":1} x)", JsonReadError::Kind::Syntax, "" },
        { "", JsonReadError::Kind::Syntax, "" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_json_strict(c.text);
        // Stops the test on a mismatch, so that error() below is read only when there is an error.
        ASSERT_EQ(parsed.has_error(), c.error.has_value()) << c.text;
        if (!c.error)
            continue;
        EXPECT_EQ(parsed.error().kind, *c.error) << c.text;
        EXPECT_FALSE(parsed.error().detail.starts_with("[json.exception")) << parsed.error().detail;
        if (!c.detail.empty())
            EXPECT_EQ(parsed.error().detail, c.detail);
    }
}

TEST(StrictJson, KeepingLastRecordsOuterKeysOnly)
{
    std::vector<std::string> keys;
    auto parsed = parse_json_keeping_last(R"({"type":"a","x":{"type":"n"},"type":"b","l":[{"q":1}]})", keys);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["type"], "b");
    // A repeated key is listed at each occurrence, in text order, so `type` stands twice; the
    // `type` inside `x` and the `q` inside the list are left out.
    EXPECT_EQ(keys, (std::vector<std::string> { "type", "x", "type", "l" }));

    keys.clear();
    auto bad = parse_json_keeping_last(R"({"type":)", keys);
    ASSERT_TRUE(bad.has_error());
    EXPECT_EQ(bad.error().kind, JsonReadError::Kind::Syntax);
}

// Strings past 64 KiB (a note body) are read beside nlohmann's reader; what
// comes out, value or refusal, is what that reader alone makes of the text,
// also when the text is handed over to be used up (the longest string then
// decoded over the text's own bytes).
TEST(StrictJson, LongStringsReadAsTheReaderAloneReadsThem)
{
    std::string const plain(70 * 1024, 'a');
    std::string const escapes = plain + R"(\n\"\\\/\b\f\r\t\u00e9\u00E9\ud83d\ude00\u0000 end)";
    // Mixes characters of two, three and four UTF-8 bytes, and adds whole phrases so that none is
    // cut at the end.
    std::string const letters = [] {
        std::string text;
        while (text.size() < 70 * 1024)
            text += "Müller 患者 😀 fièvre ";
        return text;
    }();
    auto quoted = [](std::string const& inside) { return "\"" + inside + "\""; };
    // Most faults sit behind 70 KiB of good text, so they are met inside or after a long string.
    // C0 80 is an overlong NUL, ED A0 80 encodes the surrogate U+D800, and E6 82 lacks its third
    // byte.
    std::vector<std::pair<std::string, std::string>> const cases {
        { "plain", R"({"title":"t","body":)" + quoted(plain) + "}" },
        { "escapes", R"({"body":)" + quoted(escapes) + R"(,"n":1})" },
        { "letters", R"({"body" : )" + quoted(letters) + R"( , "tags":["a"]})" },
        { "several, among short ones, a long key",
            "[" + quoted(plain) + R"(,"x",{)" + quoted(letters) + ":" + quoted(escapes) + R"(,"k":"v"},)" + quoted(letters) + "]" },
        { "a raw line break", R"({"body":")" + plain + "\n" + plain + R"("})" },
        { "overlong UTF-8", R"({"body":")" + plain + "\xC0\x80" + R"("})" },
        { "an encoded surrogate", R"({"body":")" + plain + "\xED\xA0\x80" + R"("})" },
        { "a cut sequence", R"({"body":")" + plain + "\xE6\x82" + R"("})" },
        { "a lone low surrogate", R"({"body":")" + plain + R"(\udc00"})" },
        { "a high surrogate alone", R"({"body":")" + plain + R"(\ud83d x"})" },
        { "an unknown escape", R"({"body":")" + plain + R"(\x"})" },
        { "a short \\u", R"({"body":")" + plain + R"(\u12"})" },
        { "a fault after it", R"({"body":)" + quoted(plain) + R"(, "n": tru})" },
        { "a fault before it", R"({"n": tru, "body":)" + quoted(plain) + "}" },
        { "the longest last, escapes before it", "[" + quoted(escapes) + "," + quoted(plain + plain) + "]" },
        { "no end", R"({"body":")" + plain },
        { "a repeated key", R"({"body":)" + quoted(plain) + R"(,"body":"x"})" },
    };
    // The used-up run gets a fresh copy, since the reference parse below still needs the text
    // unchanged.
    for (auto const& [name, text] : cases) for (bool const used_up : { false, true }) {
        SCOPED_TRACE(name + (used_up ? ", used up" : ", viewed"));
        auto parsed = used_up ? parse_json_strict(std::string(text)) : parse_json_strict(std::string_view(text));
        nlohmann::json expected;
        std::string expected_error;
        try {
            expected = nlohmann::json::parse(text);
        } catch (nlohmann::json::parse_error const& error) {
            expected_error = error.what();
        }
        // The reference cannot judge this case: nlohmann's parser accepts a repeated key, so the
        // refusal is checked on its own.
        if (name == "a repeated key") {
            ASSERT_TRUE(parsed.has_error());
            EXPECT_EQ(parsed.error().kind, JsonReadError::Kind::DuplicateKey);
        } else if (expected_error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().detail;
            EXPECT_TRUE(*parsed == expected); // not printed: the texts are 70 KiB
        } else {
            ASSERT_TRUE(parsed.has_error());
            EXPECT_EQ(parsed.error().kind, JsonReadError::Kind::Syntax);
            // what() starts with a bracketed exception tag that the detail leaves out, so the two
            // can agree only from the end.
            EXPECT_TRUE(expected_error.ends_with(parsed.error().detail)) << parsed.error().detail << "\n" << expected_error;
        }
    }
}

TEST(RecordReader, ObjectOrArrayFormsWithTypedErrors)
{
    auto const object = nlohmann::json::parse(R"({"name":"x","count":3,"flag":null,"extra":1})");
    auto reader = RecordReader::create(object, "Thing", { "name", "count", "flag" });
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(*reader->required_string("name"), "x");
    EXPECT_EQ(*reader->required_integer("count"), 3);
    EXPECT_FALSE(reader->optional_bool("flag")->has_value());
    EXPECT_EQ(reader->required_bool("flag").error().detail, "flag: invalid type: null, expected a boolean");
    // Reading a field does not use it up: `count` was already read as an integer, and can be asked
    // for again as another type.
    EXPECT_EQ(reader->required_string("count").error().detail, "count: invalid type: integer `3`, expected a string");

    // Array values are matched to the names by position, so `flag` is the third element.
    auto const array = nlohmann::json::parse(R"(["y",4,true])");
    auto from_array = RecordReader::create(array, "Thing", { "name", "count", "flag" });
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(*from_array->required_string("name"), "y");
    EXPECT_TRUE(*from_array->required_bool("flag"));

    // A short array is refused by create itself, before any field is read.
    auto const short_array = nlohmann::json::parse(R"(["y"])");
    EXPECT_EQ(RecordReader::create(short_array, "Thing", { "name", "count" }).error().detail,
        "invalid length 1, expected struct Thing with 2 elements");
    EXPECT_EQ(RecordReader::create(nlohmann::json("s"), "Thing", { "name" }).error().detail,
        "invalid type: string \"s\", expected struct Thing");
}

} // namespace
} // namespace velmora
