// The export commands' one-pass reader: where it takes a call it gives the
// records the ordinary reading gives; every other call it leaves to that
// reading, which words the complaint.

#include "export/export_call.hpp"
#include "export/markdown_export.hpp"

#include "velmora/common/strict_json.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using nlohmann::json;

bool same(export_::ExportNote const& a, export_::ExportNote const& b)
{
    if (a.title != b.title || a.body != b.body || a.attachments.size() != b.attachments.size())
        return false;
    for (std::size_t i = 0; i < a.attachments.size(); ++i) {
        auto const& x = a.attachments[i];
        auto const& y = b.attachments[i];
        if (x.filename != y.filename || x.mime_type != y.mime_type || x.data_base64 != y.data_base64)
            return false;
    }
    return true;
}

bool same(export_::ExportNotebook const& a, export_::ExportNotebook const& b)
{
    if (a.name != b.name || a.notes.size() != b.notes.size())
        return false;
    for (std::size_t i = 0; i < a.notes.size(); ++i)
        if (!same(a.notes[i], b.notes[i]))
            return false;
    return true;
}

json const note = { { "title", "Visit \"3\" \\ é 😀" }, { "body", "Line\n\t![](media/scan.png) \u00a0" },
    { "attachments", json::array({ { { "filename", "scan.png" }, { "mime_type", "image/png" }, { "data_base64", "iVBORw0KGgo=" } },
                         { { "mime_type", "text/plain" }, { "data_base64", "" }, { "filename", "empty.txt" } } }) } };
json const notebook = { { "name", "Docket" }, { "notes", json::array({ note, { { "title", "" }, { "body", "" }, { "attachments", json::array() } } }) } };

TEST(ExportCall, TheOnePassReaderAgreesWithTheRecordReader)
{
    // The docket call, as the interface sends it and with escapes written out.
    for (std::string const& text : { json { { "notebook", notebook }, { "destDir", "/tmp/out" } }.dump(),
             json { { "destDir", "/tmp/out" }, { "notebook", notebook } }.dump(2),
             std::string(R"( {"notebook":{"name":"A\u00e9\ud83d\ude00\/\b\f\n\r\t","notes":[]},"destDir":"d"} )") }) {
        SCOPED_TRACE(text.substr(0, 80));
        auto const fast = export_::read_notebook_export_call(text);
        ASSERT_TRUE(fast);
        auto const tree = parse_json_strict(text);
        ASSERT_TRUE(tree);
        auto const slow = export_::read_export_notebook(tree->at("notebook"));
        ASSERT_TRUE(slow);
        EXPECT_TRUE(same(fast->notebook, *slow));
        EXPECT_EQ(fast->dest_dir, tree->at("destDir").get<std::string>());
    }

    // The records hold views into the call's text, which must outlive them.
    std::string const note_text = json { { "note", note }, { "dest", "/tmp/n.md" } }.dump();
    auto const note_call = export_::read_note_export_call(note_text);
    ASSERT_TRUE(note_call);
    EXPECT_TRUE(same(note_call->note, *export_::read_export_note(note)));
    EXPECT_EQ(note_call->dest, "/tmp/n.md");

    std::string const vault_text = json { { "vault", { { "notebooks", json::array({ notebook, notebook }) } } }, { "destDir", "v" } }.dump();
    auto const vault_call = export_::read_vault_export_call(vault_text);
    ASSERT_TRUE(vault_call);
    ASSERT_EQ(vault_call->vault.notebooks.size(), 2u);
    EXPECT_TRUE(same(vault_call->vault.notebooks[1], *export_::read_export_notebook(notebook)));
}

TEST(ExportCall, LeavesEveryOtherCallToTheRecordReader)
{
    std::string const good = json { { "notebook", notebook }, { "destDir", "d" } }.dump();
    ASSERT_TRUE(export_::read_notebook_export_call(good));
    std::vector<std::string> const others = {
        R"({"notebook":{"name":"A","notes":[]}})",                              // no destination
        R"({"notebook":{"name":"A","notes":[]},"destDir":"d","destDir":"e"})",  // a key twice
        R"({"notebook":{"name":"A","notes":[]},"destDir":"d","extra":1})",      // another member
        R"({"notebook":["A",[]],"destDir":"d"})",                               // a record as an array
        R"({"notebook":{"name":null,"notes":[]},"destDir":"d"})",
        R"({"notebook":{"name":"A","notes":[{"title":"t","body":"b"}]},"destDir":"d"})", // a member missing
        R"({"notebook":{"name":"A","notes":[]},"destDir":"d"} x)",             // text after the value
        R"({"notebook":{"name":"A","notes":[]},"destDir":"d")",                // cut off
        R"({"notebook":{"name":"A","notes":[],},"destDir":"d"})",              // a trailing comma
        R"({"notebook":{"name":"\ud800","notes":[]},"destDir":"d"})",          // a lone surrogate
        R"({"notebook":{"name":"\x","notes":[]},"destDir":"d"})",              // an unknown escape
        "{\"notebook\":{\"name\":\"a\tb\",\"notes\":[]},\"destDir\":\"d\"}",   // a control character
        "{\"notebook\":{\"name\":\"\xC3(\",\"notes\":[]},\"destDir\":\"d\"}",  // ill-formed UTF-8
        // Base64 with an escape: the records keep a view of the text, which
        // only a tree's decoded string can give.
        R"({"notebook":{"name":"A","notes":[{"title":"t","body":"b","attachments":[{"filename":"f","mime_type":"m","data_base64":"iVBORw0KGgo\u003d"}]}]},"destDir":"d"})",
        "",
    };
    for (auto const& text : others) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(export_::read_notebook_export_call(text));
    }
}

} // namespace
} // namespace velmora
