#include "velmora/enex/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::enex {
namespace {

using namespace std::chrono;

std::string const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n";

std::string export_of(std::string const& notes)
{
    return header + "<en-export export-date=\"20240101T000000Z\" application=\"Evernote\">\n" + notes
        + "</en-export>\n";
}

std::string note_with(std::string const& inner)
{
    return "<note>" + inner + "</note>\n";
}

// What a reader handed to its callback, in order.
template<typename Note>
struct PassRun {
    std::vector<Note> notes;
    std::vector<std::string> errors;
    bool note_after_error = false;

    void record(boost::system::result<Note, EnexError> item)
    {
        if (item) {
            note_after_error = note_after_error || !errors.empty();
            notes.push_back(std::move(*item));
        } else {
            errors.push_back(item.error().text());
        }
    }
};

using Pass1Run = PassRun<EnexNoteHead>;
using Pass2Run = PassRun<EnexNote>;

Pass1Run run_pass1(ByteSource& source)
{
    Pass1Run run;
    enex_pass1(source, [&](EnexHeadItem item) { run.record(std::move(item)); });
    return run;
}

Pass2Run run_pass2(ByteSource& source)
{
    Pass2Run run;
    enex_pass2(source, [&](EnexNoteItem item) { run.record(std::move(item)); });
    return run;
}

Pass1Run pass1(std::string const& xml)
{
    MemorySource source(xml);
    return run_pass1(source);
}

Pass2Run pass2(std::string const& xml)
{
    MemorySource source(xml);
    return run_pass2(source);
}

// Hands out its bytes one at a time, so every construct straddles a buffer edge.
class TrickleSource final : public ByteSource {
public:
    explicit TrickleSource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    ReadOutcome read(std::span<char> buffer) override
    {
        if (m_bytes.empty() || buffer.empty())
            return std::size_t { 0 };
        buffer[0] = m_bytes.front();
        m_bytes.remove_prefix(1);
        return std::size_t { 1 };
    }

private:
    std::string_view m_bytes;
};

// Fails once its bytes are used up.
class FailingSource final : public ByteSource {
public:
    explicit FailingSource(std::string_view bytes)
        : m_inner(bytes)
        , m_remaining(bytes.size())
    {
    }
    ReadOutcome read(std::span<char> buffer) override
    {
        if (m_remaining == 0)
            return std::string("disk on fire");
        auto outcome = m_inner.read(buffer.first(std::min(buffer.size(), m_remaining)));
        m_remaining -= std::get<std::size_t>(outcome);
        return outcome;
    }

private:
    MemorySource m_inner;
    std::size_t m_remaining;
};

std::string const full_note = note_with(
    "<title>SMITH, John 12345</title>"
    "<content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
    "<en-note><div>Hello &amp; <b>bye</b></div></en-note>]]></content>"
    "<created>20240131T154500Z</created><updated>20240201T080000Z</updated>"
    "<tag>flu</tag><tag>  </tag><tag>flu</tag><tag> cough </tag>"
    "<note-attributes><author>Dr </author><author> Who</author><source-url>a</source-url>"
    "<source-url>https://x.test/</source-url><reminder-time>20240301T090000Z</reminder-time>"
    "<reminder-done-time>20240302T100000Z</reminder-done-time></note-attributes>"
    "<resource><data encoding=\"base64\">\nAAEC\nAwQF\n</data><mime>image/png</mime>"
    "<resource-attributes><file-name>scan.png</file-name><source-url>file:///scan</source-url>"
    "</resource-attributes></resource>"
    "<resource></resource><resource/>"
    "<guid>9f1c</guid>");

TEST(EnexPass2, ReadsEveryFieldOfANote)
{
    auto const run = pass2(export_of(full_note));
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    ASSERT_EQ(run.notes.size(), 1u);
    EnexNote const& note = run.notes[0];
    EXPECT_EQ(note.title, "SMITH, John 12345");
    EXPECT_EQ(note.content,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
        "<en-note><div>Hello &amp; <b>bye</b></div></en-note>");
    EXPECT_EQ(note.created, sys_days(2024y / January / 31) + 15h + 45min);
    EXPECT_EQ(note.updated, sys_days(2024y / February / 1) + 8h);
    EXPECT_EQ(note.tags, (std::vector<std::string> { "flu", "flu", "cough" }));
    EXPECT_EQ(note.author, "DrWho");
    EXPECT_EQ(note.source_url, "https://x.test/");
    EXPECT_EQ(note.reminder_time, sys_days(2024y / March / 1) + 9h);
    EXPECT_EQ(note.reminder_done_time, sys_days(2024y / March / 2) + 10h);
    EXPECT_EQ(note.guid, "9f1c");
    ASSERT_EQ(note.resources.size(), 2u); // the empty-element resource adds none
    EXPECT_EQ(note.resources[0],
        (EnexResource { "\nAAEC\nAwQF\n", "image/png", std::string("scan.png"), std::string("file:///scan") }));
    EXPECT_EQ(note.resources[1], EnexResource {});
}

TEST(EnexPass1, ReadsTitleAndGuidOnly)
{
    auto const run = pass1(export_of(full_note + note_with("<title>Second</title>")));
    ASSERT_TRUE(run.errors.empty());
    ASSERT_EQ(run.notes.size(), 2u);
    EXPECT_EQ(run.notes[0], (EnexNoteHead { "SMITH, John 12345", std::string("9f1c") }));
    EXPECT_EQ(run.notes[1], (EnexNoteHead { "Second", std::nullopt }));
}

TEST(EnexReaders, ReadTheSameAcrossBufferEdges)
{
    std::string const xml = export_of(full_note + note_with("<title>A&amp;B<!-- c -->D</title><guid> g </guid>"));
    MemorySource whole(xml);
    TrickleSource trickle_2(xml);
    EXPECT_EQ(run_pass2(whole).notes, run_pass2(trickle_2).notes);
    MemorySource whole_1(xml);
    TrickleSource trickle_1(xml);
    auto const trickled = run_pass1(trickle_1);
    EXPECT_EQ(run_pass1(whole_1).notes, trickled.notes);
    ASSERT_EQ(trickled.notes.size(), 2u);
    EXPECT_EQ(trickled.notes[1].title, "A&BD");
}

struct TitleCase {
    std::string name;
    std::string title_element;
    std::string pass1_title;
    std::string pass2_title;
};

TEST(EnexReaders, TitleTextPieces)
{
    std::vector<TitleCase> const cases = {
        { "predefined entity", "<title>Smith &amp; Jones</title>", "Smith & Jones", "Smith & Jones" },
        { "all five entities", "<title>&lt;&gt;&amp;&apos;&quot;</title>", "<>&'\"", "<>&'\"" },
        { "numeric references", "<title>&#233;&#xE9;&#x1F600;</title>", "éé😀", "éé😀" },
        { "unknown entity empties the piece", "<title>A&nbsp;B</title>", "", "" },
        { "bare ampersand", "<title>A & B</title>", "", "" },
        { "reference to NUL", "<title>A&#0;B</title>", "", "" },
        { "reference to a surrogate", "<title>&#xD800;</title>", "", "" },
        { "reference beyond Unicode", "<title>&#x110000;</title>", "", "" },
        { "upper-case hex marker", "<title>&#X41;</title>", "", "" },
        { "blanks are kept", "<title>  Smith  </title>", "  Smith  ", "  Smith  " },
        { "nested element", "<title>a<b>b</b>c</title>", "abc", "ab" },
        { "comment splits pieces", "<title>A<!-- x -->B</title>", "AB", "AB" },
        { "processing instruction splits pieces", "<title>A<?pi x?>B</title>", "AB", "AB" },
        { "only the bad piece is lost", "<title>A<!---->&bogus;<!---->C</title>", "AC", "AC" },
        { "CDATA is passed over", "<title><![CDATA[X]]></title>", "", "" },
        { "ill-formed UTF-8", "<title>ok<!---->\xC3(</title>", "ok", "ok" },
        { "empty-element title changes nothing", "<title/>", "", "" },
        { "two titles append", "<title>a</title><title>b</title>", "ab", "ab" },
        { "no title", "<guid>g</guid>", "", "" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::string const xml = export_of(note_with(test_case.title_element));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        ASSERT_TRUE(first.errors.empty() && second.errors.empty());
        ASSERT_EQ(first.notes.size(), 1u);
        ASSERT_EQ(second.notes.size(), 1u);
        EXPECT_EQ(first.notes[0].title, test_case.pass1_title);
        EXPECT_EQ(second.notes[0].title, test_case.pass2_title);
    }
}

struct GuidCase {
    std::string name;
    std::string guid_element;
    std::optional<std::string> pass1_guid;
    std::optional<std::string> pass2_guid;
};

TEST(EnexReaders, GuidPieces)
{
    std::vector<GuidCase> const cases = {
        { "no text", "<guid></guid>", std::nullopt, std::nullopt },
        { "blank text", "<guid> </guid>", std::nullopt, std::string("") },
        { "trimmed", "<guid>\n abc \t</guid>", std::string("abc"), std::string("abc") },
        { "last piece wins", "<guid>a<!---->b</guid>", std::string("b"), std::string("b") },
        { "blank last piece", "<guid>a<!---->  </guid>", std::string("a"), std::string("") },
        { "unreadable piece", "<guid>a<!---->&x;</guid>", std::string("a"), std::string("") },
        { "empty element", "<guid/>", std::nullopt, std::nullopt },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::string const xml = export_of(note_with("<title>t</title>" + test_case.guid_element));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        ASSERT_EQ(first.notes.size(), 1u);
        ASSERT_EQ(second.notes.size(), 1u);
        EXPECT_EQ(first.notes[0].guid, test_case.pass1_guid);
        EXPECT_EQ(second.notes[0].guid, test_case.pass2_guid);
    }
}

struct TimestampCase {
    std::string piece;
    std::optional<sys_seconds> expected;
};

TEST(ParseEnexTimestamp, FirstSixteenBytesOrNothing)
{
    sys_seconds const january_31 = sys_days(2024y / January / 31) + 15h + 45min;
    std::vector<TimestampCase> const cases = {
        { "20240131T154500Z", january_31 },
        { "20240131T154500Zmore", january_31 },
        { "  20240131T154500Z\n", january_31 },
        { "20240229T000000Z", sys_days(2024y / February / 29) },
        { "00000101T000000Z", sys_days(0y / January / 1) },
        { "2024-01-31", std::nullopt },
        { "20240131T154500", std::nullopt },
        { "20241331T000000Z", std::nullopt },
        { "20230229T000000Z", std::nullopt },
        { "20240230T000000Z", std::nullopt },
        { "20240131T240000Z", std::nullopt },
        { "20240131T236000Z", std::nullopt },
        { "20240131T235960Z", std::nullopt },
        { "20240131 154500Z", std::nullopt },
        { "20240131T154500X", std::nullopt },
        { "+2024013T154500Z", std::nullopt },
        { "202401311545000Zé", std::nullopt },
        { "2024013T154500\xC3\xA9", std::nullopt }, // 16 bytes end inside é
        { "", std::nullopt },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.piece);
        EXPECT_EQ(parse_enex_timestamp(test_case.piece), test_case.expected);
    }
}

TEST(EnexPass2, FailedTimestampKeepsTheEarlierValue)
{
    auto const run = pass2(export_of(note_with(
        "<created>20240131T154500Z<!---->2024-02-01</created><updated>20241301T000000Z</updated>")));
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_EQ(run.notes[0].created, sys_days(2024y / January / 31) + 15h + 45min);
    EXPECT_EQ(run.notes[0].updated, std::nullopt);
}

TEST(EnexPass2, FieldsEndAtTheFirstEndTag)
{
    auto const run = pass2(export_of(note_with(
        "<content>a<p>b</p>c</content>"
        "<tag>x<i>y</i>z</tag>"
        "<note-attributes><author>A<i>B</i>C</author></note-attributes>"
        "<resource><mime>image/<x>png</x>jpeg</mime><data>QQ<br/>==</data>"
        "<resource-attributes><file-name>a<b/>c</file-name></resource-attributes></resource>")));
    ASSERT_TRUE(run.errors.empty());
    ASSERT_EQ(run.notes.size(), 1u);
    EnexNote const& note = run.notes[0];
    EXPECT_EQ(note.content, "ab");
    EXPECT_EQ(note.tags, (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(note.author, "AB");
    ASSERT_EQ(note.resources.size(), 1u);
    EXPECT_EQ(note.resources[0].mime, "image/png");
    EXPECT_EQ(note.resources[0].data, "QQ=="); // an empty-element tag is no end tag
    EXPECT_EQ(note.resources[0].file_name, "c");
}

TEST(EnexPass2, CDataCountsOnlyInContentAndData)
{
    auto const run = pass2(export_of(note_with(
        "<title>T<![CDATA[x]]></title><tag><![CDATA[t]]></tag><guid><![CDATA[g]]></guid>"
        "<content><![CDATA[<en-note>]]>&lt;p&gt;<![CDATA[</en-note>]]></content>"
        "<resource><data><![CDATA[AAAA]]>\nBBBB</data><mime><![CDATA[image/png]]></mime></resource>")));
    ASSERT_EQ(run.notes.size(), 1u);
    EnexNote const& note = run.notes[0];
    EXPECT_EQ(note.title, "T");
    EXPECT_TRUE(note.tags.empty());
    EXPECT_EQ(note.guid, std::nullopt);
    EXPECT_EQ(note.content, "<en-note><p></en-note>");
    ASSERT_EQ(note.resources.size(), 1u);
    EXPECT_EQ(note.resources[0].data, "AAAA\nBBBB");
    EXPECT_EQ(note.resources[0].mime, "");
}

TEST(EnexPass2, ResourceAttributes)
{
    auto const run = pass2(export_of(note_with(
        "<resource><data>AA</data><resource-attributes><file-name></file-name></resource-attributes></resource>"
        "<resource><data>AA</data><resource-attributes><file-name>  </file-name></resource-attributes></resource>"
        "<resource><data>AA</data><resource-attributes><file-name>a.pdf</file-name>"
        "<file-name>b.pdf</file-name></resource-attributes></resource>")));
    ASSERT_EQ(run.notes.size(), 1u);
    auto const& resources = run.notes[0].resources;
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_EQ(resources[0].file_name, std::nullopt);
    EXPECT_EQ(resources[1].file_name, std::string(""));
    EXPECT_EQ(resources[2].file_name, std::string("b.pdf"));
}

TEST(EnexReaders, EmptyElementNoteIsNoNote)
{
    std::string const xml = export_of("<note/>" + note_with("<title>real</title>"));
    EXPECT_EQ(pass1(xml).notes.size(), 1u);
    EXPECT_EQ(pass2(xml).notes.size(), 1u);
}

TEST(EnexReaders, FileWithoutNotesCallsNothing)
{
    for (std::string const& xml : { std::string(), export_of(""), header + "<en-export><notes/></en-export>" }) {
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        EXPECT_TRUE(first.notes.empty() && first.errors.empty());
        EXPECT_TRUE(second.notes.empty() && second.errors.empty());
    }
}

TEST(EnexReaders, ElementNamesAreExactBytes)
{
    std::string const xml = "<root><wrap><en:note><title>x</title></en:note><Note><title>y</title></Note>"
                            "<note><Title>z</Title><title>w</title></note></wrap></root>";
    auto const first = pass1(xml);
    auto const second = pass2(xml);
    ASSERT_EQ(first.notes.size(), 1u);
    ASSERT_EQ(second.notes.size(), 1u);
    EXPECT_EQ(first.notes[0].title, "w");
    EXPECT_EQ(second.notes[0].title, "w");
}

TEST(EnexReaders, ByteOrderMarkAndForeignEncodingDeclaration)
{
    std::string const xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                            "<en-export><note><title>Jos\xC3\xA9</title></note></en-export>";
    auto const second = pass2(xml);
    ASSERT_TRUE(second.errors.empty());
    ASSERT_EQ(second.notes.size(), 1u);
    EXPECT_EQ(second.notes[0].title, "José");
    EXPECT_EQ(pass1(xml).notes.at(0).title, "José");
}

TEST(EnexReaders, DocumentTypeIsNeitherFetchedNorExpanded)
{
    std::string const xml = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE en-export [\n"
                            "  <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n"
                            "  <!ENTITY word \"expanded > ] text\">\n"
                            "  <!-- a comment with ] and > and \" -->\n"
                            "  <?pi ] > ?>\n"
                            "]>\n"
                            "<en-export><note><title>&xxe;</title><guid>&word;</guid></note>"
                            "<note><title>after</title></note></en-export>";
    auto const second = pass2(xml);
    ASSERT_EQ(second.notes.size(), 2u);
    EXPECT_EQ(second.notes[0].title, "");
    EXPECT_EQ(second.notes[0].guid, std::string(""));
    EXPECT_EQ(second.notes[1].title, "after");
    auto const first = pass1(xml);
    ASSERT_EQ(first.notes.size(), 2u);
    EXPECT_EQ(first.notes[0], (EnexNoteHead { "", std::nullopt }));
}

TEST(EnexReaders, ErrorInsideASkippedElement)
{
    std::string const xml = export_of(note_with("<title>one</title>")
        + note_with("<title>two</title><content><p>x</q></content><guid>g2</guid>")
        + note_with("<title>three</title>"));

    auto const first = pass1(xml);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(first.notes.size(), 3u);
    EXPECT_EQ(first.notes[1], (EnexNoteHead { "two", std::string("g2") }));

    auto const second = pass2(xml);
    ASSERT_EQ(second.notes.size(), 1u);
    EXPECT_EQ(second.notes[0].title, "one");
    ASSERT_EQ(second.errors.size(), 1u);
    EXPECT_TRUE(second.errors[0].starts_with("xml parse: mismatched end tag")) << second.errors[0];
    EXPECT_FALSE(second.note_after_error);
}

TEST(EnexReaders, ErrorOutsideSkippedElementsStopsBoth)
{
    std::string const xml = export_of(note_with("<title>one</title>") + note_with("<title>two</tittle>")
        + note_with("<title>three</title>"));
    auto const first = pass1(xml);
    auto const second = pass2(xml);
    for (auto const* errors : { &first.errors, &second.errors }) {
        ASSERT_EQ(errors->size(), 1u);
        EXPECT_TRUE(errors->front().starts_with("xml parse: ")) << errors->front();
    }
    EXPECT_EQ(first.notes.size(), 1u);
    EXPECT_FALSE(first.note_after_error);
}

TEST(EnexReaders, MalformedMarkupIsReported)
{
    std::vector<std::string> const broken = {
        "<note><title>a < b</title></note>",
        "<note><title>x</title></note></extra>",
        "<note><title>x</title><!-- never closed",
        "<note><title x=\"1>x</title></note>",
        "<note><!ELEMENT x></note>",
        "<note><title>x</title><![CDATA[ open",
    };
    for (auto const& xml : broken) {
        SCOPED_TRACE(xml);
        auto const second = pass2(xml);
        ASSERT_EQ(second.errors.size(), 1u);
        EXPECT_TRUE(second.errors[0].starts_with("xml parse: "));
        EXPECT_FALSE(second.note_after_error);
    }
}

TEST(EnexReaders, NoteCutOffAtEndOfFileIsNeverDelivered)
{
    std::string const complete = export_of(note_with("<title>one</title><content>c</content>")
        + note_with("<title>two</title><content><![CDATA[<en-note>body</en-note>]]></content>"));
    for (std::size_t cut : { complete.rfind("<note>") + 1, complete.find("body"), complete.rfind("</note>") }) {
        SCOPED_TRACE(cut);
        std::string const truncated = complete.substr(0, cut);
        auto const first = pass1(truncated);
        auto const second = pass2(truncated);
        ASSERT_EQ(first.notes.size(), 1u);
        ASSERT_EQ(second.notes.size(), 1u);
        EXPECT_EQ(first.notes[0].title, "one");
        EXPECT_EQ(second.notes[0].title, "one");
        EXPECT_FALSE(first.note_after_error);
        EXPECT_FALSE(second.note_after_error);
    }
}

TEST(EnexReaders, ReadFailureIsTheLastCallback)
{
    std::string const xml = export_of(note_with("<title>one</title>") + note_with("<title>two</title>"));
    FailingSource failing_2(std::string_view(xml).substr(0, xml.find("two")));
    auto const second = run_pass2(failing_2);
    ASSERT_EQ(second.notes.size(), 1u);
    ASSERT_EQ(second.errors.size(), 1u);
    EXPECT_EQ(second.errors[0], "xml parse: read failed: disk on fire");
    FailingSource failing_1(std::string_view(xml).substr(0, xml.find("two")));
    auto const first = run_pass1(failing_1);
    EXPECT_EQ(first.notes.size(), 1u);
    EXPECT_EQ(first.errors, second.errors);
}

TEST(EnexPass1, ReadFailureInsideASkippedElementIsStillReported)
{
    std::string const xml = export_of(note_with("<title>one</title><content>long body</content>"));
    FailingSource failing(std::string_view(xml).substr(0, xml.find("body")));
    auto const first = run_pass1(failing);
    EXPECT_TRUE(first.notes.empty());
    EXPECT_EQ(first.errors, std::vector<std::string> { "xml parse: read failed: disk on fire" });
}

TEST(EnexReaders, AttributeValuesMayHoldMarkupCharacters)
{
    auto const run = pass2(export_of("<note a=\"x > y / z\" b='/'><title q=\"</title>\">T</title>"
                                     "<resource><data encoding=\"base64\">QQ==</data></resource></note>"));
    ASSERT_TRUE(run.errors.empty());
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_EQ(run.notes[0].title, "T");
    EXPECT_EQ(run.notes[0].resources.at(0).data, "QQ==");
}

TEST(FileSource, ReadsAFileAndReportsAMissingOne)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-enex-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::filesystem::path const directory = pattern;
    auto const path = directory / "export.enex";
    std::string body(3 * read_buffer_size, 'A'); // spans several reads
    {
        std::ofstream out(path, std::ios::binary);
        out << export_of(note_with("<title>from disk</title><resource><data>" + body + "</data></resource>"));
    }
    {
        auto opened = FileSource::open(path);
        ASSERT_TRUE(opened) << opened.error().message();
        auto const run = run_pass2(*opened);
        ASSERT_EQ(run.notes.size(), 1u);
        EXPECT_EQ(run.notes[0].title, "from disk");
        EXPECT_EQ(run.notes[0].resources.at(0).data, body);
    }
    std::filesystem::remove_all(directory);

    auto const missing = FileSource::open(directory / "missing.enex");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

} // namespace
} // namespace velmora::enex
