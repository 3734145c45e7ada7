/*
 * Checks how parsed JSON values turn into unsigned integers, byte vectors and lists of records,
 * and pins the wording of the refusals. The first test puts each text through both read_unsigned
 * and read_bytes; the second reads a list through RecordReader, with read_attachment as the reader
 * for one element. Whole messages are compared, so the path to the failing place, such as
 * `attachments[0]: bytes[1]`, is part of what is tested.
 */
#include "velmora/common/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;

TEST(JsonValues, UnsignedAndBytesRefuseWhatDoesNotFit)
{
    struct Case {
        std::string_view text;
        std::string_view unsigned_complaint; // empty: accepted
        std::string_view bytes_complaint;
    };
    // The right kind out of range is an invalid value, the wrong kind an invalid type: for u64, -1
    // is an integer but too small, while 1.5 is no integer at all. A bad element puts its index,
    // counted from zero, in front, so [0,256] fails at [1].
    Case const cases[] = {
        { "0", "", "invalid type: integer `0`, expected a sequence" },
        { "18446744073709551615", "", "invalid type: integer `18446744073709551615`, expected a sequence" },
        { "-1", "invalid value: integer `-1`, expected u64", "invalid type: integer `-1`, expected a sequence" },
        { "1.5", "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected a sequence" },
        { "\"7\"", "invalid type: string \"7\", expected u64", "invalid type: string \"7\", expected a sequence" },
        { "[]", "invalid type: sequence, expected u64", "" },
        { "[0,255,7]", "invalid type: sequence, expected u64", "" },
        { "[0,256]", "invalid type: sequence, expected u64", "[1]: invalid value: integer `256`, expected u8" },
        { "[-1]", "invalid type: sequence, expected u64", "[0]: invalid value: integer `-1`, expected u8" },
        { "[true]", "invalid type: sequence, expected u64", "[0]: invalid type: boolean `true`, expected u8" },
    };
    for (auto const& c : cases) {
        auto const value = json::parse(c.text);
        auto number = read_unsigned(value);
        EXPECT_EQ(number ? "" : number.error().detail, c.unsigned_complaint) << c.text;
        auto bytes = read_bytes(value);
        EXPECT_EQ(bytes ? "" : bytes.error().detail, c.bytes_complaint) << c.text;
    }
    // The loop sees only that these texts were accepted; here the values count.
    // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double can
    // hold exactly.
    EXPECT_EQ(*read_unsigned(json::parse("18446744073709551615")), 18446744073709551615ull);
    EXPECT_EQ(*read_bytes(json::parse("[0,255,7]")), (std::vector<std::uint8_t> { 0, 255, 7 }));
}

struct Attachment {
    std::string name;
    std::optional<std::uint64_t> size;
    std::vector<std::uint8_t> bytes;
};

Result<Attachment, DecodeError> read_attachment(json const& value)
{
    auto reader = TRY(RecordReader::create(value, "Attachment", { "name", "size", "bytes" }));
    // Braced initializers run left to right and TRY leaves at the first failure, so a bad name is
    // reported ahead of a bad size or bad bytes.
    return Attachment { TRY(reader.required_string("name")), TRY(reader.optional_unsigned("size")), TRY(reader.required_bytes("bytes")) };
}

TEST(JsonValues, ListsOfRecordsInEitherFormNameTheFailingElement)
{
    // The second element is positional: its values follow the order of the field names given to
    // create, with null for no size. The first has an unlisted key, which is passed over, and the
    // third leaves size out.
    auto const note = json::parse(R"({"attachments":[
        {"name":"a","size":3,"bytes":[1,2,3],"extra":true},
        ["b",null,[]],
        {"name":"c","bytes":[9]}]})");
    auto reader = RecordReader::create(note, "Note", { "attachments" });
    ASSERT_TRUE(reader.has_value());
    auto list = reader->required_list("attachments", read_attachment);
    ASSERT_TRUE(list.has_value()) << list.error().detail;
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].size, 3u);
    EXPECT_EQ((*list)[1].name, "b");
    EXPECT_FALSE((*list)[1].size.has_value());
    EXPECT_FALSE((*list)[2].size.has_value());
    EXPECT_EQ((*list)[2].bytes, std::vector<std::uint8_t> { 9 });

    struct Case {
        std::string_view text;
        std::string_view complaint;
    };
    Case const cases[] = {
        { R"({})", "missing field `attachments`" },
        { R"({"attachments":{}})", "attachments: invalid type: map, expected a sequence" },
        { R"({"attachments":[{"name":"a","bytes":[]},{"bytes":[]}]})", "attachments[1]: missing field `name`" },
        { R"({"attachments":["x"]})", "attachments[0]: invalid type: string \"x\", expected struct Attachment" },
        { R"({"attachments":[{"name":"a","size":-2,"bytes":[]}]})", "attachments[0]: size: invalid value: integer `-2`, expected u64" },
        { R"({"attachments":[{"name":"a","bytes":[1,300]}]})", "attachments[0]: bytes[1]: invalid value: integer `300`, expected u8" },
    };
    for (auto const& c : cases) {
        auto const value = json::parse(c.text);
        // An empty object gets past create; the missing field comes up only when required_list
        // asks for it.
        auto record = RecordReader::create(value, "Note", { "attachments" });
        auto failed = record->required_list("attachments", read_attachment);
        ASSERT_TRUE(failed.has_error()) << c.text;
        EXPECT_EQ(failed.error().detail, c.complaint);
    }
}

} // namespace
} // namespace velmora
