/*
 * Feeds small export documents to the two streaming readers, enex_pass1 and enex_pass2, and checks
 * what they hand to their callback. export_of and note_with build the XML, a ByteSource delivers
 * it whole, byte by byte or with a failure at its end, and PassRun records the notes and errors in
 * order. Pass 1 yields a title and guid per note, pass 2 the full note, and many tests run both on
 * the same text to show where they agree. A source is used up by a run, so each run gets a new
 * one.
 */
#include "velmora/enex/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velmora::enex {
namespace {

using namespace std::chrono;

// Tests of the prologue itself, such as those for the byte order mark and the document type, spell
// out their own instead.
std::string const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n";

// The notes are pasted in as markup without escaping, so a broken note stays broken exactly where
// a test put the fault.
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
    // Latched once a note arrives while errors already holds something. Recovery makes that
    // legitimate after a lost note, so only tests whose input ends at the problem expect it to
    // stay false.
    bool note_after_error = false;
    // One entry per item in order: a note's title, "!" for a lost note,
    // "!!" for a problem outside every note.
    std::vector<std::string> items;
    // Per lost note, the title its error names.
    std::vector<std::optional<std::string>> lost_titles;

    void record(boost::system::result<Note, EnexError> item)
    {
        if (item) {
            note_after_error = note_after_error || !errors.empty();
            // The title is copied before the next statement moves the whole note out of item.
            items.push_back(item->title);
            notes.push_back(std::move(*item));
        } else {
            // in_note decides whether reading went on: a lost note may be followed by more items,
            // while in these tests a problem outside every note is the last one.
            items.push_back(item.error().in_note ? "!" : "!!");
            errors.push_back(item.error().text());
            // Only lost notes add an entry, so lost_titles lines up with the "!" items and not
            // with errors.
            if (item.error().in_note)
                lost_titles.push_back(item.error().title);
        }
    }
};

using Pass1Run = PassRun<EnexNoteHead>;
using Pass2Run = PassRun<EnexNote>;

// Reads the source to its end or its failure. The callback writes into run by reference, so run is
// complete once enex_pass1 returns.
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
    // Only a view is kept, so the text has to outlive the source; callers pass a named string, not
    // a temporary.
    explicit TrickleSource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    ReadOutcome read(std::span<char> buffer) override
    {
        // Zero bytes is how a source reports the end of input. An empty buffer gives the same
        // answer, because there is no room for even one byte.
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
    // m_remaining starts at the full length and tells when to fail; m_inner does the actual
    // copying.
    explicit FailingSource(std::string_view bytes)
        : m_inner(bytes)
        , m_remaining(bytes.size())
    {
    }
    ReadOutcome read(std::span<char> buffer) override
    {
        // The string alternative of ReadOutcome is a read failure. This source never reports a
        // normal end: once the bytes are gone, each further call fails again.
        if (m_remaining == 0)
            return std::string("disk on fire");
        // The buffer is capped at what is left, which also keeps first() within its size. The
        // count taken off afterwards is what m_inner really delivered, not what was asked for.
        auto outcome = m_inner.read(buffer.first(std::min(buffer.size(), m_remaining)));
        m_remaining -= std::get<std::size_t>(outcome);
        return outcome;
    }

private:
    MemorySource m_inner;
    std::size_t m_remaining;
};

// Holds a repeated tag, a blank tag, an author and a source-url given twice, and a resource in
// both empty forms, so one read shows how each of these is merged, dropped or kept.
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
    // The message is evaluated only when the assertion fails, and then errors has a first element.
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    ASSERT_EQ(run.notes.size(), 1u);
    EnexNote const& note = run.notes[0];
    EXPECT_EQ(note.title, "SMITH, John 12345");
    // Inside CDATA nothing is decoded, so &amp; arrives as the five characters written.
    EXPECT_EQ(note.content,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
        "<en-note><div>Hello &amp; <b>bye</b></div></en-note>");
    EXPECT_EQ(note.created, sys_days(2024y / January / 31) + 15h + 45min);
    EXPECT_EQ(note.updated, sys_days(2024y / February / 1) + 8h);
    // Tags are trimmed and blank ones dropped, but duplicates stay: four elements give three tags.
    EXPECT_EQ(note.tags, (std::vector<std::string> { "flu", "flu", "cough" }));
    // Author pieces are trimmed one by one and then joined, so "Dr " and " Who" lose the blank
    // between them. source-url works the other way: the later value replaces "a".
    EXPECT_EQ(note.author, "DrWho");
    EXPECT_EQ(note.source_url, "https://x.test/");
    EXPECT_EQ(note.reminder_time, sys_days(2024y / March / 1) + 9h);
    EXPECT_EQ(note.reminder_done_time, sys_days(2024y / March / 2) + 10h);
    EXPECT_EQ(note.guid, "9f1c");
    ASSERT_EQ(note.resources.size(), 2u); // the empty-element resource adds none
    // Data stays as base64 text with its line breaks; this reader does not decode it.
    EXPECT_EQ(note.resources[0],
        (EnexResource { "\nAAEC\nAwQF\n", "image/png", std::string("scan.png"), std::string("file:///scan") }));
    EXPECT_EQ(note.resources[1], EnexResource {});
}

// The first guid stands at the very end of its note, after the content and resources, so pass 1
// has to get past those and still pick it up. A note without a guid element leaves it empty rather
// than blank.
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
    // An entity, a comment inside a title and blanks around a guid are all places where a buffer
    // edge could split or join text wrongly.
    std::string const xml = export_of(full_note + note_with("<title>A&amp;B<!-- c -->D</title><guid> g </guid>"));
    MemorySource whole(xml);
    TrickleSource trickle_2(xml);
    EXPECT_EQ(run_pass2(whole).notes, run_pass2(trickle_2).notes);
    MemorySource whole_1(xml);
    TrickleSource trickle_1(xml);
    auto const trickled = run_pass1(trickle_1);
    EXPECT_EQ(run_pass1(whole_1).notes, trickled.notes);
    ASSERT_EQ(trickled.notes.size(), 2u);
    // Comparing the two runs would not notice a mistake common to both, so the title is also
    // checked against fixed text: "A&B" before the comment, "D" after it.
    EXPECT_EQ(trickled.notes[1].title, "A&BD");
}

struct TitleCase {
    std::string name;
    std::string title_element;
    // The expectations differ in one row only. For a<b>b</b>c pass 1 reads up to the title's own
    // end tag and gets "abc"; pass 2 stops at the first end tag, </b>, and gets "ab".
    std::string pass1_title;
    std::string pass2_title;
};

TEST(EnexReaders, TitleTextPieces)
{
    // Markup splits a title into pieces that are decoded one by one and appended. A piece with
    // ill-formed UTF-8 is dropped whole, so in the row with \xC3( the bracket goes too and "ok"
    // and "&" remain. References that name no valid character, such as &#0; or &#xD800;, stay as
    // typed, as does &#X41;, because the hex marker must be a lower-case x.
    std::vector<TitleCase> const cases = {
        { "predefined entity", "<title>Smith &amp; Jones</title>", "Smith & Jones", "Smith & Jones" },
        { "all five entities", "<title>&lt;&gt;&amp;&apos;&quot;</title>", "<>&'\"", "<>&'\"" },
        { "numeric references", "<title>&#233;&#xE9;&#x1F600;</title>", "éé😀", "éé😀" },
        // Text is never lost to markup an exporter got wrong.
        { "HTML's no-break space", "<title>A&nbsp;B</title>", "A\u00A0B", "A\u00A0B" },
        { "HTML's Latin-1 names", "<title>M&uuml;ller &Eacute;lise &copy;&shy;</title>", "Müller Élise ©\u00AD",
            "Müller Élise ©\u00AD" },
        { "common punctuation names", "<title>a&ndash;b&mdash;c&hellip;</title>", "a–b—c…", "a–b—c…" },
        { "bare ampersand", "<title>Smith & Jones</title>", "Smith & Jones", "Smith & Jones" },
        { "ampersand glued to a word", "<title>R&D&Co&</title>", "R&D&Co&", "R&D&Co&" },
        { "unknown name stays as written", "<title>A&bogus;B&nbspx</title>", "A&bogus;B&nbspx", "A&bogus;B&nbspx" },
        { "names are exact", "<title>&NBSP;&Amp;</title>", "&NBSP;&Amp;", "&NBSP;&Amp;" },
        { "reference to NUL", "<title>A&#0;B</title>", "A&#0;B", "A&#0;B" },
        { "reference to a surrogate", "<title>&#xD800;</title>", "&#xD800;", "&#xD800;" },
        { "reference beyond Unicode", "<title>&#x110000;</title>", "&#x110000;", "&#x110000;" },
        { "upper-case hex marker", "<title>&#X41;</title>", "&#X41;", "&#X41;" },
        { "CDATA title", "<title><![CDATA[Regular Patient: Mary & John Jones]]></title>",
            "Regular Patient: Mary & John Jones", "Regular Patient: Mary & John Jones" },
        { "CDATA between text", "<title>A <![CDATA[<B>]]> C</title>", "A <B> C", "A <B> C" },
        { "blanks are kept", "<title>  Smith  </title>", "  Smith  ", "  Smith  " },
        { "nested element", "<title>a<b>b</b>c</title>", "abc", "ab" },
        { "comment splits pieces", "<title>A<!-- x -->B</title>", "AB", "AB" },
        { "processing instruction splits pieces", "<title>A<?pi x?>B</title>", "AB", "AB" },
        { "ill-formed UTF-8: only the bad piece is lost", "<title>ok<!---->\xC3(<!---->&amp;</title>", "ok&", "ok&" },
        { "ill-formed UTF-8 in CDATA", "<title>ok<![CDATA[\xC3(]]></title>", "ok", "ok" },
        { "empty-element title changes nothing", "<title/>", "", "" },
        { "two titles append", "<title>a</title><title>b</title>", "ab", "ab" },
        { "no title", "<guid>g</guid>", "", "" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::string const xml = export_of(note_with(test_case.title_element));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        // The odd markup in these rows must not count as a problem; a row that lost its note would
        // otherwise have no title to compare.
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

// Each piece replaces the one before it, trimmed. The passes part on a piece that is blank or
// unreadable: pass 1 ignores it, pass 2 stores an empty string. For "a", a comment and two blanks,
// pass 1 therefore keeps "a" while pass 2 ends with "". No text at all leaves the guid unset in
// both.
TEST(EnexReaders, GuidPieces)
{
    std::vector<GuidCase> const cases = {
        { "no text", "<guid></guid>", std::nullopt, std::nullopt },
        { "blank text", "<guid> </guid>", std::nullopt, std::string("") },
        { "trimmed", "<guid>\n abc \t</guid>", std::string("abc"), std::string("abc") },
        { "last piece wins", "<guid>a<!---->b</guid>", std::string("b"), std::string("b") },
        { "blank last piece", "<guid>a<!---->  </guid>", std::string("a"), std::string("") },
        { "unknown reference as written", "<guid>a<!---->&x;</guid>", std::string("&x;"), std::string("&x;") },
        { "unreadable piece", "<guid>a<!---->\xC3(</guid>", std::string("a"), std::string("") },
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

// Outer white space is trimmed first, then the leading sixteen bytes must be eight digits, T, six
// digits and Z; what follows is ignored. The date has to exist, so 29 February passes for 2024 and
// fails for 2023. Hour 24, minute 60 and second 60 are refused, and a sign does not count as a
// digit.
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

// The comment splits created into two pieces. The first parses and is stored, the second has the
// wrong shape and leaves it alone. The only piece of updated has month 13, so that field stays
// unset.
TEST(EnexPass2, FailedTimestampKeepsTheEarlierValue)
{
    auto const run = pass2(export_of(note_with(
        "<created>20240131T154500Z<!---->2024-02-01</created><updated>20241301T000000Z</updated>")));
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_EQ(run.notes[0].created, sys_days(2024y / January / 31) + 15h + 45min);
    EXPECT_EQ(run.notes[0].updated, std::nullopt);
}

// In the content, "a" and "b" are taken, </p> ends the field and "c" is passed over. How the
// pieces combine depends on the field: content, author, mime and data append, each tag piece
// becomes a tag of its own, and a file name is replaced.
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
    // <b/> does not end the field, so "c" is still read, and it replaces "a".
    EXPECT_EQ(note.resources[0].file_name, "c");
}

// CDATA is the note's content and attachment data as written, and text in
// the fields a person types (title, tag, file name); elsewhere it is passed over.
TEST(EnexPass2, CDataInContentDataAndTypedFields)
{
    // The row of fields shows both treatments. Tag and file name accept CDATA and trim it, so a
    // blank section adds no tag and " scan & x.png " replaces "old" without its blanks. A guid or
    // mime given only as CDATA stays as if it had no text.
    auto const run = pass2(export_of(note_with(
        "<title>T<![CDATA[x]]></title><tag><![CDATA[ t ]]></tag><tag><![CDATA[  ]]></tag><guid><![CDATA[g]]></guid>"
        "<content><![CDATA[<en-note>]]>&lt;p&gt;<![CDATA[</en-note>]]></content>"
        "<resource><data><![CDATA[AAAA]]>\nBBBB</data><mime><![CDATA[image/png]]></mime>"
        "<resource-attributes><file-name>old<!----><![CDATA[ scan & x.png ]]></file-name></resource-attributes></resource>")));
    ASSERT_EQ(run.notes.size(), 1u);
    EnexNote const& note = run.notes[0];
    EXPECT_EQ(note.title, "Tx");
    EXPECT_EQ(note.tags, (std::vector<std::string> { "t" }));
    EXPECT_EQ(note.guid, std::nullopt);
    // CDATA and escaped text append in document order, and the escaped part is decoded: &lt;p&gt;
    // becomes <p> between the two sections.
    EXPECT_EQ(note.content, "<en-note><p></en-note>");
    ASSERT_EQ(note.resources.size(), 1u);
    EXPECT_EQ(note.resources[0].data, "AAAA\nBBBB");
    EXPECT_EQ(note.resources[0].mime, "");
    EXPECT_EQ(note.resources[0].file_name, "scan & x.png");
}

// The fields an exporter that is not quite XML writes with a bare '&' or an
// HTML entity keep their text.
TEST(EnexPass2, TagsFileNamesAndContentKeepBareAmpersands)
{
    // Neither a bare ampersand nor a reference splits a piece. If it did, R&D and caf&eacute;
    // would each turn into more than one tag, since every tag piece becomes its own entry.
    auto const run = pass2(export_of(note_with(
        "<title>T</title><tag>R&D</tag><tag>caf&eacute;</tag>"
        "<content>&lt;en-note&gt;Mary & John&nbsp;Jones&lt;/en-note&gt;</content>"
        "<resource><data>QUJD</data><mime>image/png</mime>"
        "<resource-attributes><file-name>x-ray L&R.png</file-name></resource-attributes></resource>")));
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    ASSERT_EQ(run.notes.size(), 1u);
    EnexNote const& note = run.notes[0];
    EXPECT_EQ(note.tags, (std::vector<std::string> { "R&D", "café" }));
    EXPECT_EQ(note.content, "<en-note>Mary & John\u00A0Jones</en-note>");
    ASSERT_EQ(note.resources.size(), 1u);
    EXPECT_EQ(note.resources[0].file_name, "x-ray L&R.png");
}

struct TaskCase {
    std::string name;
    std::string tasks;
    std::vector<EnexTask> expected;
};

// Newer exports write a note's to-dos as task blocks beside its content;
// pass 2 keeps what a follow-up needs of each, in file order.
TEST(EnexPass2, ReadsTheNotesTasks)
{
    sys_seconds const due = sys_days(2023y / July / 16) + 12h;
    sys_seconds const reminder = sys_days(2023y / July / 15) + 9h;
    // Its own created element must not end up anywhere in the task; only reminderDate is expected
    // back.
    std::string const reminder_block = "<reminder><created>20230701T000000Z</created><reminderDate>20230715T090000Z</reminderDate>"
                                       "<reminderStatus>active</reminderStatus></reminder>";
    // Title pieces append with their blanks, while the group and the zones are trimmed. The
    // reminder's time zone is kept apart from the task's. Only direct children count, so the title
    // and status inside <x> are ignored. In the last row <task/> adds nothing and <task></task>
    // adds one task with default values.
    std::vector<TaskCase> const cases = {
        { "two tasks, one done, one due",
            "<task><title>Call pharmacy about lisinopril dose</title><created>20230701T000000Z</created>"
            "<taskStatus>open</taskStatus><inNote>true</inNote><taskFlag>false</taskFlag><dueDate>20230716T120000Z</dueDate>"
            "<dueDateUIOption>date_only</dueDateUIOption><timeZone>America/Bogota</timeZone></task>"
            "<task><title>Book ECG</title><taskStatus>completed</taskStatus></task>",
            { { .title = "Call pharmacy about lisinopril dose", .due = due, .time_zone = "America/Bogota" },
                { .title = "Book ECG", .completed = true } } },
        { "a reminder", "<task><title>Repeat BP</title>" + reminder_block + "</task>",
            { { .title = "Repeat BP", .reminder = reminder } } },
        { "its group and zones",
            "<task><title>t</title><taskGroupNoteLevelID> 7f3a-g1 </taskGroupNoteLevelID><timeZone>America/New_York</timeZone>"
            "<reminder><reminderDate>20230715T090000Z</reminderDate><timeZone> Europe/London </timeZone></reminder></task>",
            { { .title = "t", .reminder = reminder, .group = "7f3a-g1", .time_zone = "America/New_York", .reminder_time_zone = "Europe/London" } } },
        { "title with entities and CDATA", "<task><title>Mary &amp; John<![CDATA[ <x> ]]>R&D</title></task>",
            { { .title = "Mary & John <x> R&D" } } },
        { "fields of nested elements are not the task's",
            "<task><x><title>no</title><taskStatus>completed</taskStatus></x><title>yes</title>"
            "<reminder><x><reminderDate>20240101T000000Z</reminderDate></x></reminder></task>",
            { { .title = "yes" } } },
        { "an unreadable date leaves it unset", "<task><title>t</title><dueDate>soon</dueDate></task>", { { .title = "t" } } },
        { "an empty task block", "<task/><task></task>", { {} } },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // The task blocks carry titles of their own, so the note's title shows whether one leaked
        // upwards. The second note shows that tasks do not carry over into the next one.
        std::string const xml = export_of(note_with("<title>Regular Patient: Mary Jones</title><content>c</content>" + test_case.tasks)
            + note_with("<title>next</title>"));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        ASSERT_TRUE(first.errors.empty() && second.errors.empty()) << second.errors.front();
        ASSERT_EQ(first.items, (std::vector<std::string> { "Regular Patient: Mary Jones", "next" }));
        ASSERT_EQ(second.notes.size(), 2u);
        EXPECT_EQ(second.notes[0].title, "Regular Patient: Mary Jones");
        EXPECT_EQ(second.notes[0].tasks, test_case.expected);
        EXPECT_TRUE(second.notes[1].tasks.empty());
    }
}

// A task is bounded like every other text of its note.
TEST(EnexPass2, TaskTextCountsAgainstTheNotesBound)
{
    // Each title alone is under the bound, and only the sum passes it: half of 67108864 plus 16 is
    // 33554448, and twice that is 67108896, which is 32 bytes too many.
    std::string const long_title(max_note_text_bytes / 2 + 16, 'x');
    std::string const xml = export_of(note_with("<title>big</title><task><title>" + long_title + "</title></task><task><title>"
                                          + long_title + "</title></task>")
        + note_with("<title>next</title>"));
    auto const run = pass2(xml);
    // The oversized note is lost alone, and reading goes on with the one after it.
    ASSERT_EQ(run.items, (std::vector<std::string> { "!", "next" }));
    EXPECT_TRUE(run.errors[0].starts_with("note too large")) << run.errors[0];
}

// Without any text the file name stays unset, with blank text it is an empty string, and of two
// file-name elements the later one wins. All three resources stay separate although their data is
// equal.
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

// An empty-element note produces neither a note nor an error, so it takes no place in the item
// order of either pass.
TEST(EnexReaders, EmptyElementNoteIsNoNote)
{
    std::string const xml = export_of("<note/>" + note_with("<title>real</title>"));
    EXPECT_EQ(pass1(xml).notes.size(), 1u);
    EXPECT_EQ(pass2(xml).notes.size(), 1u);
}

TEST(EnexReaders, FileWithoutNotesCallsNothing)
{
    // Empty input is not an error either, and <notes/> is not taken for a note because its name
    // merely begins like one.
    for (std::string const& xml : { std::string(), export_of(""), header + "<en-export><notes/></en-export>" }) {
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        EXPECT_TRUE(first.notes.empty() && first.errors.empty());
        EXPECT_TRUE(second.notes.empty() && second.errors.empty());
    }
}

// A note may sit at any depth, here inside <wrap>. Names are compared as written: the prefix in
// en:note is not cut off, and Note or Title in another letter case is an unknown element. The one
// delivered title is therefore "w", not "zw".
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

// The mark is skipped and the declared encoding ignored: the bytes C3 A9 are read as UTF-8 and
// give é. Under ISO-8859-1 they would have been two characters.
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
    // The declaration ends at the final ]>, not at a bracket inside a quoted value, a comment or a
    // processing instruction. The lone quote in the comment must not open a quoted value either,
    // or the real end would be missed and both notes with it.
    std::string const xml = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE en-export [\n"
                            "  <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n"
                            "  <!ENTITY word \"expanded > ] text\">\n"
                            "  <!-- a comment with ] and > and \" -->\n"
                            "  <?pi ] > ?>\n"
                            "]>\n"
                            "<en-export><note><title>&xxe;</title><guid>&word;</guid></note>"
                            "<note><title>after</title></note></en-export>";
    // A reference to an entity the document type declares stays as written.
    auto const second = pass2(xml);
    ASSERT_EQ(second.notes.size(), 2u);
    EXPECT_EQ(second.notes[0].title, "&xxe;");
    EXPECT_EQ(second.notes[0].guid, std::string("&word;"));
    EXPECT_EQ(second.notes[1].title, "after");
    auto const first = pass1(xml);
    ASSERT_EQ(first.notes.size(), 2u);
    EXPECT_EQ(first.notes[0], (EnexNoteHead { "&xxe;", std::string("&word;") }));
}

TEST(EnexReaders, ErrorInsideASkippedElement)
{
    // The wrong end tag sits inside the content, which pass 1 skips without matching the tags in
    // it. It therefore delivers the note with its later guid, while pass 2 reads the content and
    // loses that note alone.
    std::string const xml = export_of(note_with("<title>one</title>")
        + note_with("<title>two</title><content><p>x</q></content><guid>g2</guid>")
        + note_with("<title>three</title>"));

    auto const first = pass1(xml);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(first.notes.size(), 3u);
    EXPECT_EQ(first.notes[1], (EnexNoteHead { "two", std::string("g2") }));

    auto const second = pass2(xml);
    EXPECT_EQ(second.items, (std::vector<std::string> { "one", "!", "three" }));
    ASSERT_EQ(second.errors.size(), 1u);
    EXPECT_TRUE(second.errors[0].starts_with("xml parse: mismatched end tag")) << second.errors[0];
}

struct RecoveryCase {
    std::string name;
    std::string xml;
    // The two lists always have the same length, even where one pass keeps a note that the other
    // loses; that is what lets items be paired by position.
    std::vector<std::string> pass1_items;
    std::vector<std::string> pass2_items;
};

// The fault is in the title, which both passes read, so both lose the note. In broken_content it
// lies in a part that pass 1 skips, so only pass 2 does.
std::string const broken_title = note_with("<title>Visit: Ann Bell</tittle>");
std::string const broken_content = note_with("<title>Visit: Ann Bell</title><content><en-note><p>x</q></en-note></content>");

// A broken note loses itself alone, at the same places in both readers, so
// the k-th item of one pass belongs to the k-th note of the other.
TEST(EnexReaders, RecoveryAtTheNextNote)
{
    std::string const a = note_with("<title>A</title>");
    std::string const b = note_with("<title>B</title><content>b</content>");
    // A lost note leaves a "!" in its place, and the readers go on at the next note. A problem
    // outside every note or the end of input gives "!!" and nothing after it: B behind </bogus> is
    // not reported. The last row cuts four bytes into the final <content> tag, leaving "<con", so
    // B is never delivered by either pass.
    std::vector<RecoveryCase> const cases = {
        { "broken first", export_of(broken_title + a + b), { "!", "A", "B" }, { "!", "A", "B" } },
        { "broken in the middle", export_of(a + broken_title + b), { "A", "!", "B" }, { "A", "!", "B" } },
        { "broken last", export_of(a + b + broken_title), { "A", "B", "!" }, { "A", "B", "!" } },
        { "two broken in a row", export_of(a + broken_title + broken_content + b), { "A", "!", "Visit: Ann Bell", "B" },
            { "A", "!", "!", "B" } },
        { "content left open closes with its note", export_of(a + note_with("<title>C</title><content>abc") + b),
            { "A", "C", "B" }, { "A", "!", "B" } },
        { "missing end tags inside content", export_of(note_with("<title>C</title><content><en-note><br>x</en-note></content>") + a),
            { "C", "A" }, { "!", "A" } },
        { "unknown markup directly in a note", export_of(note_with("<title>C</title><!ELEMENT x>") + a), { "!", "A" }, { "!", "A" } },
        { "broken before the note is known", export_of(note_with("<title>C</title><tag>t</x></tag>") + a), { "C", "A" }, { "!", "A" } },
        { "stray end tag outside every note ends the file", export_of(a + "</bogus>" + b), { "A", "!!" }, { "A", "!!" } },
        { "broken header ends the file", "<en-export <note><title>A</title></note></en-export>", { "!!" }, { "!!" } },
        { "cut off inside a note", export_of(a + b).substr(0, export_of(a + b).rfind("<content>") + 4), { "A", "!!" }, { "A", "!!" } },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto const first = pass1(test_case.xml);
        auto const second = pass2(test_case.xml);
        EXPECT_EQ(first.items, test_case.pass1_items);
        EXPECT_EQ(second.items, test_case.pass2_items);
        for (auto const& error : second.errors)
            EXPECT_TRUE(error.starts_with("xml parse: ")) << error;
        // Trickled bytes give the same items.
        TrickleSource trickle_1(test_case.xml);
        // One source per pass, since the first run would leave nothing for the second.
        TrickleSource trickle_2(test_case.xml);
        EXPECT_EQ(run_pass1(trickle_1).items, first.items);
        EXPECT_EQ(run_pass2(trickle_2).items, second.items);
    }
}

struct LostTitleCase {
    std::string name;
    std::string note;
    std::vector<std::string> pass1_items;
    // One entry per "!" in the item list of the same pass, so it is empty where that pass loses
    // nothing. An entry without a value is a lost note whose error names no title.
    std::vector<std::optional<std::string>> pass1_titles;
    std::vector<std::string> pass2_items;
    std::vector<std::optional<std::string>> pass2_titles;
};

// A lost note's error names its title when the reader had read it whole,
// so that the person can find the note in the file.
TEST(EnexReaders, ALostNoteIsNamedByTheTitleReadBeforeItsProblem)
{
    using Titles = std::vector<std::optional<std::string>>;
    // What matters is whether the title's end tag came before the problem. In broken_title the
    // text had been read, but </tittle> does not close it, so the error names nothing. With
    // <guid>g</gid> ahead of it, the title is never reached. With the same fault after </title>,
    // both passes can name "B".
    std::vector<LostTitleCase> const cases = {
        { "problem in the content", broken_content, { "Visit: Ann Bell", "A" }, {}, { "!", "A" }, Titles { "Visit: Ann Bell" } },
        { "problem in the title", broken_title, { "!", "A" }, Titles { std::nullopt }, { "!", "A" }, Titles { std::nullopt } },
        { "a bare '<' in the title", note_with("<title>Smith < Jones</title><content>c</content>"), { "!", "A" },
            Titles { std::nullopt }, { "!", "A" }, Titles { std::nullopt } },
        { "problem before the title", note_with("<guid>g</gid><title>B</title>"), { "!", "A" }, Titles { std::nullopt },
            { "!", "A" }, Titles { std::nullopt } },
        { "problem after the title in both", note_with("<title>B</title><guid>g</gid>"), { "!", "A" }, Titles { "B" },
            { "!", "A" }, Titles { "B" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const xml = export_of(c.note + note_with("<title>A</title>"));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        EXPECT_EQ(first.items, c.pass1_items);
        EXPECT_EQ(first.lost_titles, c.pass1_titles);
        EXPECT_EQ(second.items, c.pass2_items);
        EXPECT_EQ(second.lost_titles, c.pass2_titles);
    }
}

struct MisspeltCase {
    std::string name;
    std::string inner;
    std::vector<std::string> pass1_items;
    std::vector<std::string> pass2_items;
};

// A misspelt end tag of an element that holds only elements (attributes,
// a resource, a task) closes it, and the note keeps its text, when the
// rest of the note then reads without a problem; any other stray end tag
// loses the note as before.
TEST(EnexReaders, AMisspeltContainerEndTagClosesItsContainer)
{
    // Both pieces stand outside the misspelt container, so they show whether the rest of the note
    // survives.
    std::string const title = "<title>Visit: Ann Bell</title><created>20240131T154500Z</created>";
    std::string const content = "<content><![CDATA[<en-note><div>BP 150/95</div></en-note>]]></content>";
    // The accepted names are one slip away: a letter added (note-attributesv), left out (resourc),
    // swapped (remidner) or changed (note-attributez). note-attrs is further off, and author is a
    // text field, so pass 2 loses those notes; pass 1 still delivers them. A real
    // </note-attributes> after the container was already closed is a stray tag for both.
    std::vector<MisspeltCase> const cases = {
        { "attributes, as a real export wrote it", title + "<note-attributes><author>Dr K</author></note-attributesv>" + content,
            { "Visit: Ann Bell", "A" }, { "Visit: Ann Bell", "A" } },
        { "a resource, one letter short", title + content + "<resource><data>QUJD</data><mime>image/png</mime></resourc>",
            { "Visit: Ann Bell", "A" }, { "Visit: Ann Bell", "A" } },
        { "a task's reminder, letters swapped",
            title + "<task><title>t</title><reminder><reminderDate>20240101T000000Z</reminderDate></remidner></task>" + content,
            { "Visit: Ann Bell", "A" }, { "Visit: Ann Bell", "A" } },
        { "the title after it is read in both", "<note-attributes></note-attributez>" + title + content,
            { "Visit: Ann Bell", "A" }, { "Visit: Ann Bell", "A" } },
        { "a name two slips away", title + "<note-attributes><author>Dr K</author></note-attrs>" + content,
            { "Visit: Ann Bell", "A" }, { "!", "A" } },
        { "a problem after it", title + "<note-attributes></note-attributesv><content><en-note><p>x</q></en-note></content>",
            { "Visit: Ann Bell", "A" }, { "!", "A" } },
        { "the real end tag after a stray one", title + "<note-attributes></note-attributesv><author>a</author></note-attributes>" + content,
            { "!", "A" }, { "!", "A" } },
        { "not a field's end tag", title + "<note-attributes><author>Dr K</authr></note-attributes>" + content,
            { "Visit: Ann Bell", "A" }, { "!", "A" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const xml = export_of(note_with(c.inner) + note_with("<title>A</title>"));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        EXPECT_EQ(first.items, c.pass1_items);
        EXPECT_EQ(second.items, c.pass2_items);
        // When the first item is "!", notes.front() would be the following note "A", so the fields
        // are checked only for a kept note.
        if (second.items.front() != "!") {
            EnexNote const& note = second.notes.front();
            EXPECT_EQ(note.content, "<en-note><div>BP 150/95</div></en-note>");
            EXPECT_EQ(note.created, sys_days(2024y / January / 31) + 15h + 45min);
        }
        TrickleSource trickle(xml);
        EXPECT_EQ(run_pass2(trickle).items, second.items);
    }
    // The rows are picked by position: the first must stay the one with attributes and the second
    // the one with a resource. They show that what was read before the misspelt tag is kept too,
    // not just the text around it.
    auto const kept = pass2(export_of(note_with(cases[0].inner) + note_with(cases[1].inner)));
    ASSERT_EQ(kept.notes.size(), 2u);
    EXPECT_EQ(kept.notes[0].author, "Dr K");
    ASSERT_EQ(kept.notes[1].resources.size(), 1u);
    EXPECT_EQ(kept.notes[1].resources[0].mime, "image/png");
}

// The lost note must leave nothing behind: the next one gets exactly its own two resources, in
// file order.
TEST(EnexPass2, NoteAfterABrokenOneKeepsItsAttachments)
{
    auto const run = pass2(export_of(broken_content
        + note_with("<title>Follow up: Ann Bell</title><resource><data>QUJD</data><mime>image/png</mime></resource>"
                    "<resource><data>REVG</data></resource>")));
    ASSERT_EQ(run.items, (std::vector<std::string> { "!", "Follow up: Ann Bell" }));
    ASSERT_EQ(run.notes[0].resources.size(), 2u);
    EXPECT_EQ(run.notes[0].resources[0].data, "QUJD");
    EXPECT_EQ(run.notes[0].resources[1].data, "REVG");
}

struct OwnFieldsCase {
    std::string name;
    std::string inner;
    std::string pass1_title;
    std::string pass2_title;
    std::optional<sys_seconds> created;
    std::vector<std::string> tags;
    // The rows stop at the last field they need; the remaining ones take these defaults, so a row
    // without tags or resources expects none.
    std::size_t resources = 0;
    std::optional<std::string> author;
    // When a row expects a resource but leaves this empty, the test compares the resource's data
    // as well.
    std::string mime;
};

// Only a note's own children are its fields: the title, times, tags and
// resources of a task block or any other unknown element are not.
TEST(EnexReaders, OnlyANotesOwnFieldsAreItsFields)
{
    sys_seconds const visit = sys_days(2024y / January / 31) + 15h + 45min;
    // Its times differ from the visit time, and its title and tag occur nowhere else, so a value
    // taken from the task by mistake shows up in the comparison.
    std::string const task = "<task><title>Call pharmacy</title><created>20250301T090000Z</created>"
                             "<updated>20250302T090000Z</updated><tag>todo</tag><taskStatus>open</taskStatus></task>";
    // The last row combines two rules. The tag field ends at </i> after giving "x" and "y", and
    // the title inside the rest of that tag is passed over, so the note is called "T" and not
    // "ZT".
    std::vector<OwnFieldsCase> const cases = {
        { "task block after the content",
            "<title>New Patient: Mary Jones</title><created>20240131T154500Z</created><content>c</content>" + task,
            "New Patient: Mary Jones", "New Patient: Mary Jones", visit },
        { "task block before the title", task + "<title>New Patient: Mary Jones</title><created>20240131T154500Z</created>",
            "New Patient: Mary Jones", "New Patient: Mary Jones", visit },
        { "unknown element holding a title", "<reminder><title>Mary pharmacy</title></reminder><title>T</title><tag>flu</tag>", "T",
            "T", std::nullopt, { "flu" } },
        { "nested unknown elements", "<a><b><title>X</title><tag>x</tag><c/></b><created>20250301T090000Z</created></a><title>T</title>",
            "T", "T" },
        { "resource inside an unknown element", "<title>T</title><task><resource><data>QUJD</data></resource></task>"
            "<resource><data>REVG</data></resource>", "T", "T", std::nullopt, {}, 1 },
        { "attribute inside an unknown child of note-attributes",
            "<title>T</title><note-attributes><x><author>Nobody</author></x><author>Dr Bell</author></note-attributes>", "T", "T",
            std::nullopt, {}, 0, std::string("Dr Bell") },
        { "resource field inside an unknown child of resource",
            "<title>T</title><resource><x><mime>text/html</mime></x><mime>image/png</mime></resource>", "T", "T", std::nullopt, {}, 1,
            std::nullopt, "image/png" },
        { "a field's rest after a nested element is passed over", "<tag>x<i>y</i><title>Z</title></tag><title>T</title>", "T", "T",
            std::nullopt, { "x", "y" } },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::string const xml = export_of(note_with(test_case.inner) + note_with("<title>next</title>"));
        auto const first = pass1(xml);
        auto const second = pass2(xml);
        ASSERT_TRUE(first.errors.empty() && second.errors.empty()) << second.errors.front();
        ASSERT_EQ(first.notes.size(), 2u);
        ASSERT_EQ(second.notes.size(), 2u);
        EXPECT_EQ(first.notes[0].title, test_case.pass1_title);
        EnexNote const& note = second.notes[0];
        EXPECT_EQ(note.title, test_case.pass2_title);
        EXPECT_EQ(note.created, test_case.created);
        // Only the task block has an updated element, so a value here could have come from nowhere
        // else.
        EXPECT_EQ(note.updated, std::nullopt);
        EXPECT_EQ(note.tags, test_case.tags);
        ASSERT_EQ(note.resources.size(), test_case.resources);
        if (test_case.resources > 0) {
            EXPECT_EQ(note.resources.back().mime, test_case.mime);
            // The row without a mime has one resource inside a task and one of the note's own;
            // REVG identifies the second, which the count alone would not.
            if (test_case.mime.empty())
                EXPECT_EQ(note.resources.back().data, "REVG");
        }
        EXPECT_EQ(note.author, test_case.author);
        EXPECT_EQ(second.notes[1].title, "next");
    }
}

struct ContentCase {
    std::string name;
    std::string content_element;
    // Applies to pass 2 only; pass 1 skips the content and delivers the note in each row.
    std::optional<std::string> content; // nothing: the note is lost
};

std::string const enml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

TEST(EnexPass2, ContentWithCDataNestedInside)
{
    // Plain XML ends a section at the first ]]>, which in the first row would leave half the note
    // outside it. Nested markers are instead removed in pairs and their text kept. In x]]]]>y the
    // last ]]> closes the inner section and the two brackets before it remain as text. An inner
    // opening without a closing of its own is text as well.
    std::vector<ContentCase> const cases = {
        { "section nested in the ENML, as exports write it",
            "<content><![CDATA[" + enml_head + "<en-note><div>BP 120/80 <![CDATA[>]]> 140/90 at follow-up</div>"
                "<div>Recheck in <b>two</b> weeks</div></en-note>]]></content>",
            enml_head + "<en-note><div>BP 120/80 > 140/90 at follow-up</div><div>Recheck in <b>two</b> weeks</div></en-note>" },
        { "nested sections in a row and blanks around",
            "<content>\n<![CDATA[<en-note><![CDATA[a]]>-<![CDATA[b]]></en-note>]]>\n</content>", "\n<en-note>a-b</en-note>\n" },
        { "nested section holding ]] text", "<content><![CDATA[<en-note><![CDATA[x]]]]>y</en-note>]]></content>",
            "<en-note>x]]y</en-note>" },
        { "section holding ]] text", "<content><![CDATA[<en-note>a]]b]</en-note>]]></content>", "<en-note>a]]b]</en-note>" },
        { "no CDATA at all", "<content>&lt;en-note&gt;Cough &amp; fever&lt;/en-note&gt;</content>", "<en-note>Cough & fever</en-note>" },
        { "an opening inside a section that nothing closes stays text",
            "<content><![CDATA[<en-note>a <![CDATA[ b</en-note>]]></content>", "<en-note>a <![CDATA[ b</en-note>" },
        { "well-formed sections after one holding an opening read as always",
            "<content><![CDATA[a <![CDATA[ b]]><![CDATA[c]]></content>", "a <![CDATA[ bc" },
        { "nested sections that never close lose the note", "<content><![CDATA[<en-note><![CDATA[x]]></en-note></content>",
            std::nullopt },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::string const xml = export_of(note_with("<title>Visit: Ann Bell</title>" + test_case.content_element)
            + note_with("<title>next</title><content><![CDATA[<en-note/>]]></content>"));
        TrickleSource trickle(xml);
        // The second run splits the markers across reads, so finding a nested opening or closing
        // must not depend on seeing it in one buffer.
        for (auto const& second : { pass2(xml), run_pass2(trickle) }) {
            if (test_case.content) {
                ASSERT_EQ(second.items, (std::vector<std::string> { "Visit: Ann Bell", "next" }));
                EXPECT_EQ(second.notes[0].content, *test_case.content);
            } else {
                ASSERT_EQ(second.items, (std::vector<std::string> { "!", "next" }));
            }
            // The next note has a plain section of its own; it would read wrongly if nesting from
            // the note before it were still counted.
            EXPECT_EQ(second.notes.back().content, "<en-note/>");
        }
        EXPECT_EQ(pass1(xml).items, (std::vector<std::string> { "Visit: Ann Bell", "next" }));
    }
}

TEST(EnexReaders, NestedContentCutOffAtEndOfInput)
{
    std::string const xml = export_of(note_with("<title>A</title>")
        + note_with("<title>B</title><content><![CDATA[<en-note><![CDATA[>]]> cut here"));
    // The cut falls directly behind the nested ]]>, while the outer section is still open. What
    // would settle the nesting never comes, and both passes must report the end of input instead
    // of delivering B.
    std::string const cut = xml.substr(0, xml.find(" cut here"));
    EXPECT_EQ(pass1(cut).items, (std::vector<std::string> { "A", "!!" }));
    EXPECT_EQ(pass2(cut).items, (std::vector<std::string> { "A", "!!" }));
}

// A file whose first note holds `before`, then more text than a note may
// hold, then `after`; built in place, it is large.
std::string with_oversized_note(std::string_view before, std::string_view after)
{
    std::string xml = header + "<en-export>";
    // The extra 1024 bytes cover the markup around the filler, so the string is allocated once and
    // not copied while it grows.
    xml.reserve(max_note_text_bytes + 1024);
    xml += "<note><title>A</title>";
    xml += before;
    // The filler alone is one byte over the bound, so the note is too large whatever before and
    // after add.
    xml.append(max_note_text_bytes + 1, 'a');
    xml += after;
    xml += "</note><note><title>B</title></note></en-export>";
    return xml;
}

TEST(EnexReaders, NoteOverTheTextBoundIsLostAlone)
{
    struct Case {
        std::string before, after;
        std::vector<std::string> pass1_items;
    };
    // Plain content and nested CDATA both have to keep to the bound. Pass 1 loses the note only
    // when the text is in the title, which it stores; content it skips does not count. The
    // oversized title follows "A" and is appended to it.
    for (auto const& [before, after, pass1_items] : std::vector<Case> {
             { "<content>", "</content>", { "A", "B" } },
             { "<content><![CDATA[<en-note><![CDATA[x]]>", "]]></content>", { "A", "B" } },
             { "<title>", "</title>", { "!", "B" } },
         }) {
        SCOPED_TRACE(before);
        std::string const xml = with_oversized_note(before, after);
        auto const second = pass2(xml);
        EXPECT_EQ(second.items, (std::vector<std::string> { "!", "B" }));
        ASSERT_EQ(second.errors.size(), 1u);
        // The number is the value of max_note_text_bytes, written out, so changing the constant
        // means changing this text.
        EXPECT_EQ(second.errors[0], "note too large: more than 67108864 bytes of text");
        EXPECT_EQ(pass1(xml).items, pass1_items);
    }
}

// Records what the full reader hands a resource-data sink.
struct RecordingSink final : ResourceDataSink {
    // Holds the calls in order as short texts, so one comparison checks both their order and their
    // content.
    std::vector<std::string> log;
    void begin_resource(std::size_t index) override { log.push_back("begin " + std::to_string(index)); }
    void data(std::string_view piece) override
    {
        // Consecutive pieces are joined into one entry because their sizes depend on how the
        // source hands out bytes. The log is then the same for both sources, while any other call
        // in between starts a new entry.
        if (log.empty() || !log.back().starts_with("data "))
            log.push_back("data ");
        log.back().append(piece);
    }
    void end_resource() override { log.push_back("end"); }
    void drop_note() override { log.push_back("drop"); }
};

TEST(EnexPass2, ResourceDataGoesToTheSinkInPieces)
{
    // Longer than three buffers and not a multiple of one, so the data must reach the sink in
    // several pieces with a short rest at the end.
    std::string const long_data(3 * read_buffer_size + 5, 'Q');
    std::string const xml = export_of(
        note_with("<title>A</title><resource><data>\n" + long_data + "\n</data><mime>image/png</mime></resource>"
                  "<resource><data><![CDATA[QUFB]]]]><!---->&amp;</data></resource><resource/><resource></resource>")
        + note_with("<title>B</title><resource><data>QUJD</data></resource><content><p></q></content>")
        + note_with("<title>C</title>"));
    // Indexes start again at 0 in each note, and <resource/> gets no calls. A resource without
    // data has a begin and an end only. Text is handed over undecoded, so &amp; stays as written.
    // In the second note the problem comes after its resource has ended, which is why "drop"
    // follows "end" and revokes data already delivered.
    std::vector<std::string> const expected = {
        "begin 0", "data \n" + long_data + "\n", "end", "begin 1", "data QUFB]]&amp;", "end", "begin 2", "end",
        "begin 0", "data QUJD", "end", "drop",
    };
    MemorySource whole(xml);
    TrickleSource trickle(xml);
    for (ByteSource* source : { static_cast<ByteSource*>(&whole), static_cast<ByteSource*>(&trickle) }) {
        RecordingSink sink;
        Pass2Run run;
        enex_pass2(*source, [&](EnexNoteItem item) { run.record(std::move(item)); }, &sink);
        EXPECT_EQ(sink.log, expected);
        ASSERT_EQ(run.items, (std::vector<std::string> { "A", "!", "C" }));
        ASSERT_EQ(run.notes[0].resources.size(), 3u);
        // With a sink the data goes there alone and the note's own field stays empty; the mime is
        // still filled in.
        EXPECT_EQ(run.notes[0].resources[0], (EnexResource { "", "image/png", std::nullopt, std::nullopt }));
    }
}

TEST(EnexReaders, MalformedMarkupIsReported)
{
    // None of these has a further note to resume at, so each gives exactly one error. An unclosed
    // comment, quote or CDATA section swallows everything up to the end of the input. In the
    // second row the note itself is complete and the problem comes after it.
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
    // The cuts leave a lone "<", end inside the CDATA section, and stop just before the last
    // </note>. In the third the fields are all complete, yet without its end tag the note still
    // does not count.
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
    // The view is cut instead of the string, so the source refers to xml, which outlives it, and
    // not to a temporary. The bytes stop inside the second note, at the start of its title text.
    FailingSource failing_2(std::string_view(xml).substr(0, xml.find("two")));
    auto const second = run_pass2(failing_2);
    ASSERT_EQ(second.notes.size(), 1u);
    ASSERT_EQ(second.errors.size(), 1u);
    // The source's own message is passed on behind the reader's prefix.
    EXPECT_EQ(second.errors[0], "xml parse: read failed: disk on fire");
    // The first source has used up its bytes and would fail at once, so pass 1 needs its own.
    FailingSource failing_1(std::string_view(xml).substr(0, xml.find("two")));
    auto const first = run_pass1(failing_1);
    EXPECT_EQ(first.notes.size(), 1u);
    EXPECT_EQ(first.errors, second.errors);
}

TEST(EnexPass1, ReadFailureInsideASkippedElementIsStillReported)
{
    // The title is complete before the failure, which strikes while pass 1 is skipping the
    // content. The note is still withheld, and skipping must not hide the error.
    std::string const xml = export_of(note_with("<title>one</title><content>long body</content>"));
    FailingSource failing(std::string_view(xml).substr(0, xml.find("body")));
    auto const first = run_pass1(failing);
    EXPECT_TRUE(first.notes.empty());
    EXPECT_EQ(first.errors, std::vector<std::string> { "xml parse: read failed: disk on fire" });
}

TEST(EnexReaders, AttributeValuesMayHoldMarkupCharacters)
{
    // Quoted values are passed over whole. The > in the first value does not end the tag, the '/'
    // just before the closing > does not make it an empty element, and the </title> in the third
    // closes nothing.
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
    // mkdtemp replaces the six X in place, which is why pattern is a modifiable string and the
    // path is built from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::filesystem::path const directory = pattern;
    auto const path = directory / "export.enex";
    // Larger than the read buffer, so a reader that handled only the first read would return
    // shortened data.
    std::string body(3 * read_buffer_size, 'A'); // spans several reads
    {
        // The block closes the stream before the file is opened for reading; until then part of
        // the text could still be in its buffer.
        std::ofstream out(path, std::ios::binary);
        out << export_of(note_with("<title>from disk</title><resource><data>" + body + "</data></resource>"));
    }
    {
        // opened lives in its own block, so it is gone before the directory is removed.
        auto opened = FileSource::open(path);
        ASSERT_TRUE(opened) << opened.error().message();
        auto const run = run_pass2(*opened);
        ASSERT_EQ(run.notes.size(), 1u);
        EXPECT_EQ(run.notes[0].title, "from disk");
        EXPECT_EQ(run.notes[0].resources.at(0).data, body);
    }
    std::filesystem::remove_all(directory);

    // The directory no longer exists either. The failure comes back as an error code in the
    // result, and comparing it with std::errc keeps the check independent of the platform's own
    // number.
    auto const missing = FileSource::open(directory / "missing.enex");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

} // namespace
} // namespace velmora::enex
