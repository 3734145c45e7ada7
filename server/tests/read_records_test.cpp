// The records' two writers (ordered_json and the direct text writer) must
// give the same bytes, for every record and for every awkward string.

#include "velmora/common/strict_json.hpp"
#include "routes/api_read/search.hpp"
#include "store/peers.hpp"
#include "store/records.hpp"
#include "store/search.hpp"
#include "store/tags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::store {
namespace {

// Puts each awkward string into the text fields of the record types and checks that to_json_text
// writes the same bytes as to_record followed by to_compact. Two writers could still agree on the
// same mistake, so a few replies are also compared with literal text. A new record type or field
// needs its place in the first test to be held to the same rule.
std::vector<std::string> awkward_texts()
{
    std::string every_control;
    for (int c = 0; c < 0x20; ++c)
        every_control += static_cast<char>(c);
    // FF and FE never occur in UTF-8, C3 lacks its second byte, and ED A0 80 encodes a surrogate,
    // which UTF-8 forbids. The last text gives its length, 10, because a plain literal would end
    // at the nul.
    return {
        "",
        "plain",
        every_control,
        "quote \" backslash \\ slash / del \x7f",
        "Ünïcödé – 胸部 – 🫀 – \u2028\u2029",
        "invalid \xff\xfe bytes \xc3 cut",
        "\xed\xa0\x80 surrogate",
        std::string("nul\0inside", 10),
    };
}

template<class Record>
void expect_same_text(Record const& record, std::string const& label)
{
    EXPECT_EQ(to_json_text(record), to_compact(record.to_record())) << label;
}

TEST(RecordWriters, DirectTextMatchesTheCompactWriter)
{
    for (auto const& text : awkward_texts()) {
        // The numbers include a negative one and the largest 64-bit signed value, where a narrower
        // type would lose digits.
        Notebook notebook { -7, text, text, std::nullopt, text, std::nullopt, true, text, 9223372036854775807, Permission::Limited };
        expect_same_text(notebook, "Notebook " + text);
        NoteListItem item { text, 3, text, text, text, std::nullopt, true, false, true };
        expect_same_text(item, "NoteListItem " + text);
        Note note { text, 4, text, text, text, text, text, text, false, true, false, { text, "b", text } };
        expect_same_text(note, "Note " + text);
        Attachment attachment { 5, text, std::nullopt, text, 0, text, attachment_download_url(5) };
        expect_same_text(attachment, "Attachment " + text);
        // The same item twice, so the separator between list elements is compared as well.
        expect_same_text(NotePage { { item, item }, 2 }, "NotePage " + text);
        expect_same_text(api_read::SearchResults { { SearchHit { text, 1, text, text, text, text } }, text }, "SearchResults " + text);
        expect_same_text(TagCount { 1, text, 2 }, "TagCount " + text);
        expect_same_text(Peer { text, text, text }, "Peer " + text);
    }
    EXPECT_EQ(to_json_text(std::vector<Notebook> {}), "[]");
    EXPECT_EQ(to_json_text(NotePage {}), R"({"notes":[],"total":0})");
    EXPECT_EQ(to_json_text(Note {}), to_compact(Note {}.to_record()));
}

TEST(RecordWriters, KeysInDeclarationOrderAndNullsWritten)
{
    Attachment attachment { 17, "n-1", std::nullopt, "image/png", 42, "ab12", attachment_download_url(17) };
    // A literal fixes the key order and the written null, which comparing the two writers alone
    // would not.
    EXPECT_EQ(to_json_text(attachment),
        R"({"id":17,"note_id":"n-1","filename":null,"mime_type":"image/png","size_bytes":42,"hash":"ab12","url":"/api/attachments/17"})");
    EXPECT_EQ(to_json_text(Peer { "u", "Dr A", "doctor" }), R"({"id":"u","display_name":"Dr A","role":"doctor"})");
}

} // namespace
} // namespace velmora::store
