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
    EXPECT_EQ(keys, (std::vector<std::string> { "type", "x", "type", "l" }));

    keys.clear();
    auto bad = parse_json_keeping_last(R"({"type":)", keys);
    ASSERT_TRUE(bad.has_error());
    EXPECT_EQ(bad.error().kind, JsonReadError::Kind::Syntax);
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
    EXPECT_EQ(reader->required_string("count").error().detail, "count: invalid type: integer `3`, expected a string");

    auto const array = nlohmann::json::parse(R"(["y",4,true])");
    auto from_array = RecordReader::create(array, "Thing", { "name", "count", "flag" });
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(*from_array->required_string("name"), "y");
    EXPECT_TRUE(*from_array->required_bool("flag"));

    auto const short_array = nlohmann::json::parse(R"(["y"])");
    EXPECT_EQ(RecordReader::create(short_array, "Thing", { "name", "count" }).error().detail,
        "invalid length 1, expected struct Thing with 2 elements");
    EXPECT_EQ(RecordReader::create(nlohmann::json("s"), "Thing", { "name" }).error().detail,
        "invalid type: string \"s\", expected struct Thing");
}

} // namespace
} // namespace velmora
