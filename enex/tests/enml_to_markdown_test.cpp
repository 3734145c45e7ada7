/*
 * Pins the exact Markdown written for HTML fragments, for whole ENML notes and for notes whose
 * tasks arrive as separate records. Most tests run a table of cases through html_to_markdown or
 * enml_to_markdown and compare the full output, so blank lines, escapes and line feeds at the
 * edges are all part of the contract. The deep-nesting test checks only that the text survives and
 * the output stays small. The date test calls the helper behind the "(due ...)" and "(reminder
 * ...)" suffixes directly, and the task cases then show those dates inside list items. The cases
 * are independent; what they share is constant.
 */
#include "velmora/enex/enml.hpp"

#include "enml/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::enex {
namespace {

// These cases have no name, so the html itself identifies a failing one.
struct MarkdownCase {
    std::string html;
    // Compared byte for byte. The literal "a\\\nb" is a, one backslash, a line feed and b, which
    // is Markdown's hard line break.
    std::string markdown;
};

// Runs of white space shrink to one space and vanish at block edges. Space just inside emphasis
// moves outside the marks, as Markdown does not read "** spaced **" as bold: "a<b> spaced </b>b"
// gives "a **spaced** b". Bold around two divs leaves no marks, because emphasis cannot span
// paragraphs. One br is a hard break, two are a paragraph break, and one at the end of a block is
// dropped. A link without href keeps its words, an image without src disappears.
TEST(HtmlToMarkdown, ConvertsCommonMarkup)
{
    // Code marks must outnumber the backticks inside: three in a pre give a fence of four, one in
    // inline code gives two around it. Escapes are added where plain text would turn into markup.
    // In running text "]" is escaped before "(" or ":", so "[x] done" stays bare, while inside
    // link text both brackets are escaped. "&amp;amp;" becomes "\&amp;" so that a reader sees
    // "&amp;" instead of a decoded "&". Table cells are joined with " | " and each row is a
    // paragraph here, unlike in enml_to_markdown, which keeps tables as HTML.
    std::vector<MarkdownCase> const cases = {
        { "", "" },
        { "<div>  a   b\n c </div>", "a b c" },
        { "<div>one</div><div>two</div><p>three</p>", "one\n\ntwo\n\nthree" },
        { "<div>one</div><div><br/></div><div>two</div>", "one\n\ntwo" },
        { "<div>a<br>b<br><br>c<br></div>", "a\\\nb\n\nc" },
        { "<h1>Title</h1><h3> Sub <i>x</i> </h3>", "# Title\n\n### Sub *x*" },
        { "<b>bold</b> <strong>strong</strong> <i>it</i> <em>em</em> <s>gone</s>",
            "**bold** **strong** *it* *em* ~~gone~~" },
        { "a<b> spaced </b>b", "a **spaced** b" },
        { "<b><b>twice</b></b><b></b>", "**twice**" },
        { "<b><div>x</div><div>y</div></b>", "x\n\ny" },
        { "<a href=\"https://x.test/?a=1&amp;b=2\">link <b>text</b></a>", "[link **text**](https://x.test/?a=1&b=2)" },
        { "<a href=\"a b(c)\">t [1]</a>", "[t \\[1\\]](a%20b\\(c\\))" },
        { "<a>no target</a> <a href=\"x\"></a>", "no target [](x)" },
        { "<img src=\"media/abc\" alt=\"scan.png\" /> <img alt=\"none\"> <img src=\"p.png\">",
            "![scan.png](media/abc) ![](p.png)" },
        { "<ul><li>one</li><li><div>two</div><div>more</div></li></ul>", "- one\n- two\n\n  more" },
        { "<ol start=\"9\"><li>nine</li><li>ten</li></ol>", "9. nine\n10. ten" },
        { "<ul><li>a<ul><li>b<ol><li>c</li></ol></li></ul></li><li>d</li></ul>", "- a\n  - b\n    1. c\n- d" },
        { "<p>before</p><ul><li>x</li></ul><p>after</p>", "before\n\n- x\n\nafter" },
        { "<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b" },
        { "<pre>  keep\n    this</pre>", "```\n  keep\n    this\n```" },
        { "<pre>has ``` fence</pre>", "````\nhas ``` fence\n````" },
        { "use <code>a  *b*</code> and <code>x`y</code>", "use `a *b*` and ``x`y``" },
        { "<div>a</div><hr/><div>b</div>", "a\n\n---\n\nb" },
        { "<script>alert(1)</script><style>p{}</style>kept", "kept" },
        { "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a | b\n\nc" },
        // Text that Markdown would read as markup is escaped.
        { "<div>1. not a list</div><div># not a heading</div><div>- no</div>",
            "1\\. not a list\n\n\\# not a heading\n\n\\- no" },
        { "a*b*c _d_ `e` \\f", "a\\*b\\*c \\_d\\_ \\`e\\` \\\\f" },
        { "&lt;script&gt;alert(1)&lt;/script&gt; a &lt; b", "\\<script>alert(1)\\</script> a \\< b" },
        { "&amp;amp; and &amp; alone", "\\&amp; and & alone" },
        { "[x] done [link](url) [ref]: here", "[x] done [link\\](url) [ref\\]: here" },
        { "&nbsp;a&nbsp;", "\u00A0a\u00A0" },
        { "<en-note><div>unknown wrapper</div></en-note>", "unknown wrapper" },
    };
    for (auto const& test_case : cases) {
        // EXPECT_EQ lets the loop carry on after a mismatch, so several cases can fail in one run;
        // the trace tells them apart.
        SCOPED_TRACE(test_case.html);
        EXPECT_EQ(html_to_markdown(test_case.html), test_case.markdown);
    }
}

TEST(HtmlToMarkdown, DeepNestingNeitherCrashesNorSlowsDown)
{
    // Block nesting is kept modest: the HTML parser itself slows down
    // quadratically with it. Inline nesting goes far deeper than any stack.
    std::string html;
    // Each round opens four elements and closes none, so 8000 are open before the spans start, and
    // the end of input has to close them.
    for (int i = 0; i < 2000; ++i)
        html += "<ul><li><blockquote><b>";
    // Spans write no Markdown of their own, so this adds depth without adding expected output.
    // Code that recursed once per element would run out of stack here.
    for (int i = 0; i < 100000; ++i)
        html += "<span>";
    html += "deep";
    std::string const markdown = html_to_markdown(html);
    // The nesting may be cut, but the text inside it must not be lost.
    EXPECT_NE(markdown.find("deep"), std::string::npos);
    // A list mark and a quote mark at each of the 2000 levels, "- > ", would take 8000 characters
    // on the one line. A result under 1000 shows that the levels beyond some depth leave no
    // prefix.
    EXPECT_LT(markdown.size(), 1000u);
}

// Whole notes as an ENEX file carries them, with the Markdown they become.
struct NoteCase {
    // Shown only in the trace of a failure.
    std::string name;
    // Need not be a complete document: some cases have no XML prolog, no en-note wrapper or an
    // unclosed one, and must convert all the same.
    std::string enml;
    std::string markdown;
};

// Keyed by the hash attribute of en-media; the value gives the link target, the MIME type and the
// file name. The image comes out as "![scan.png](media/5a5a)", the PDF as the plain link
// "[lab.pdf](media/6b6b)".
MediaMap const note_media = {
    { "0123456789abcdef0123456789abcdef", MediaLink { "media/5a5a", "image/png", std::string("scan.png") } },
    { "fedcba9876543210fedcba9876543210", MediaLink { "media/6b6b", "application/pdf", std::string("lab.pdf") } },
};

// A std::string, not a bare literal, so that cases can join their note to it with +. Nothing of it
// may show up in the Markdown.
std::string const prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// Check boxes in neighbouring divs form one tight list, with a blank line only before and after
// it. Font colour is dropped in running text. Encrypted content is replaced by a fixed phrase, so
// neither the cipher text nor its hint reaches the Markdown.
TEST(EnmlToMarkdown, WholeNotes)
{
    // A table is kept as HTML with two line feeds on each side. They make the blank lines between
    // "Vitals" and "Plan", and they stay even when the table is the whole note, so the result is
    // not trimmed. Inside it, style survives and onclick is removed. Media missing from the map
    // gets a path from its hash and type: "nothere" as image/jpeg gives "media/nothere.jpg", and a
    // type with no known extension gives ".bin". Without a file name the type becomes the link
    // text, so it is escaped like other text.
    std::vector<NoteCase> const cases = {
        {
            "visit note",
            prolog + "<en-note><div><b>Complaint:</b> cough &amp; fever</div><div><br/></div>"
                     "<div><en-todo checked=\"true\"/>Chest X-ray</div><div><en-todo/>Follow-up in 2 weeks</div>"
                     "<div><en-media hash=\"0123456789abcdef0123456789abcdef\" type=\"image/png\"/></div>"
                     "<div>Lab: <en-media hash=\"fedcba9876543210fedcba9876543210\" type=\"application/pdf\"/></div>"
                     "</en-note>",
            "**Complaint:** cough & fever\n\n- [x] Chest X-ray\n- [ ] Follow-up in 2 weeks\n\n"
            "![scan.png](media/5a5a)\n\nLab: [lab.pdf](media/6b6b)",
        },
        {
            "lists, colour and a secret",
            prolog + "<en-note><ul><li><div><font color=\"#ff0000\">Allergy</font>: penicillin</div></li>"
                     "<li><div>BP 120/80</div></li></ul>"
                     "<div>Password: <en-crypt hint=\"usual\">c2VjcmV0</en-crypt></div></en-note>",
            "- Allergy: penicillin\n- BP 120/80\n\nPassword: [encrypted content]",
        },
        {
            "table between text",
            prolog + "<en-note><div>Vitals</div><table style=\"border:1px\"><tr><td onclick=\"x()\">Pulse</td>"
                     "<td>72 <en-media hash=\"nothere\" type=\"image/jpeg\"/></td></tr></table>"
                     "<div>Plan</div></en-note>",
            "Vitals\n\n<table style=\"border:1px\"><tr><td>Pulse</td>"
            "<td>72 <img src=\"media/nothere.jpg\" alt=\"image\" /></td></tr></table>\n\nPlan",
        },
        {
            "only a table",
            "<en-note><table><tr><td>x</td></tr></table></en-note>",
            "\n\n<table><tr><td>x</td></tr></table>\n\n",
        },
        {
            "unclosed wrapper",
            "<en-note><div>text</div>",
            "text",
        },
        {
            "empty",
            "",
            "",
        },
        {
            "file name cannot inject markup",
            "<en-note><en-media hash=\"abc\" type='text/<img src=x onerror=alert(1)'/></en-note>",
            "[text/\\<img src=x onerror=alert(1)](media/abc.bin)",
        },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Every case gets the same map, which makes "nothere" and "abc" lookups that miss.
        EXPECT_EQ(enml_to_markdown(test_case.enml, note_media), test_case.markdown);
    }
}

// Shapes that real exports contain and an HTML reader takes differently
// from what the exporter meant.
TEST(EnmlToMarkdown, ShapesOfRealExports)
{
    // An HTML parser ignores the slash in "<b/>", so the element would stay open and make all the
    // text after it bold; "<title/>" would even swallow the markup that follows. Such tags must
    // therefore be closed before parsing, but not in quoted values, in text or in a textarea,
    // where "/>" is only characters. A list directly inside a list joins the item before it, even
    // across white space and comments. With a div between them, or no item before it, it gets an
    // item of its own: "- - B".
    std::vector<NoteCase> const cases = {
        // A note pasted whole into another's content keeps its title before
        // the wrapper; words after it stay too.
        { "words outside the wrapper",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE en-note SYSTEM \"x\">\n\n<note><title>The Hard Thing</title><content>"
            "<![CDATA[<!DOCTYPE en-note SYSTEM \"x\"><en-note><div>Body</div></en-note>]]>",
            "The Hard Thing\n\nBody" },
        { "words after the wrapper", "<en-note><div>Body</div></en-note>\n<div>more words</div>\n", "Body\n\nmore words" },
        { "only white space around", "\n<en-note>\n<div>Body</div>\n</en-note>\n", "Body" },
        // XHTML's self-closing elements are empty; void ones stay as they were.
        { "self-closing link", "<div><a href=\"http://x.example/\"/></div><div>Hello world</div><div>second</div>",
            "[](http://x.example/)\n\nHello world\n\nsecond" },
        { "self-closing bold", "<div><b/>plain text</div><div>next</div>", "plain text\n\nnext" },
        { "beside void elements", "<div>a<br/>b<b/>c<img src=\"p.png\"/>d</div><div>e</div>", "a\\\nbc![](p.png)d\n\ne" },
        { "slash and bracket in values and text", "<div><a href=\"q/>\"/><span title='x/>'>a /> b</span></div><div>c</div>",
            "[](q/%3E)a /> b\n\nc" },
        { "self-closing title", "<div><title/>kept</div>", "kept" },
        { "raw text untouched", "<div><textarea>a<b/>c</textarea></div>", "a\\<b/>c" },
        { "inside a kept table", "<table><tr><td><a href=\"x\"/><font color=\"red\"/>cell</td></tr></table>",
            "\n\n<table><tr><td><a href=\"x\"></a><span style=\"color: red\"></span>cell</td></tr></table>\n\n" },
        // A list written as a direct child of a list belongs to the item before it.
        { "list in list", "<ul><li>A</li><ul><li>B</li></ul><li>C</li></ul>", "- A\n  - B\n- C" },
        { "three levels", "<ul>\n<li>A</li>\n<ul>\n<li>B</li>\n<!-- c -->\n<ul><li>C</li></ul></ul>\n<li>D</li></ul>",
            "- A\n  - B\n    - C\n- D" },
        { "two lists after one item", "<ul><li>A</li><ul><li>B</li></ul><ol><li>C</li></ol><li>D</li></ul>",
            "- A\n  - B\n  1. C\n- D" },
        { "list in list first", "<ul><ul><li>B</li></ul><li>C</li></ul>", "- - B\n- C" },
        { "ordered in unordered", "<ul><li>A</li><ol><li>one</li><li>two</li></ol><li>B</li></ul>",
            "- A\n  1. one\n  2. two\n- B" },
        { "numbering goes on", "<ol><li>A</li><ul><li>x</li></ul><li>B</li></ol>", "1. A\n   - x\n2. B" },
        { "not across other content", "<ul><li>A</li><div>text</div><ul><li>B</li></ul></ul>", "- A\n\ntext\n\n- - B" },
        { "li > ul as before", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "- a\n  - b\n- c" },
        // The newer checklist form gets the en-todo marks.
        { "checklist", "<ul style=\"--en-todo:true;\"><li style=\"--en-checked:true;\"><div>Done</div></li>"
                       "<li style=\"--en-checked:false;\"><div>Open</div></li></ul>",
            "- [x] Done\n- [ ] Open" },
        { "checklist style as written",
            "<ul style=\"color: red; --en-todo : true\"><li style=\" --en-checked: true \">a</li>"
            "<li style=\"--en-checked:TRUE;\">b</li><li>c</li><li style=\"--en-checked:true;--en-checked:false\">d</li></ul>",
            "- [x] a\n- [ ] b\n- [ ] c\n- [ ] d" },
        { "not a checklist", "<ul style=\"--en-todo:false;\"><li style=\"--en-checked:true;\">a</li></ul>", "- a" },
        { "checklist among ordinary lists",
            "<ul><li>plain</li><ul style=\"--en-todo:true;\"><li style=\"--en-checked:true;\">task<ul><li>note</li></ul></li>"
            "</ul><li>more</li></ul>",
            "- plain\n  - [x] task\n    - note\n- more" },
        { "nested checklists", "<ul style=\"--en-todo:true;\"><li style=\"--en-checked:true;\">A</li>"
                               "<ul style=\"--en-todo:true;\"><li style=\"--en-checked:false;\">B</li></ul>"
                               "<li style=\"--en-checked:false;\">C<br/>more</li></ul>",
            "- [x] A\n  - [ ] B\n- [ ] C\\\n  more" },
    };
    // Nested items are indented by the width of their parent's mark: two columns under "- ", three
    // under "1. ", as in "1. A\n   - x\n2. B". In a checklist an item is ticked only by the exact
    // lower-case value "true". "TRUE", no property at all, or "true" followed by a second property
    // "false" leave it open. Item styles mean nothing unless the list itself is marked as a
    // checklist.
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(enml_to_markdown(test_case.enml, {}), test_case.markdown);
    }
}

// en-todo check boxes in the shapes exporters write them become checklist
// items ("- [x] ", "- [ ] ") the editor can tick; a box in the middle of a
// line, or in a table kept as HTML, stays the text it was.
TEST(EnmlToMarkdown, CheckBoxesBecomeChecklistItems)
{
    std::vector<NoteCase> const cases = {
        { "one per div", "<div><en-todo checked=\"true\"/>Chest X-ray</div>\n<div><en-todo checked=\"false\"/>Follow-up</div>",
            "- [x] Chest X-ray\n- [ ] Follow-up" },
        { "with a closing tag", "<div><en-todo checked=\"true\"></en-todo>Done</div><div><en-todo></en-todo>Open</div>",
            "- [x] Done\n- [ ] Open" },
        { "inside a span", "<div><span style=\"color:red\"><en-todo checked=\"true\"/>Red</span></div>", "- [x] Red" },
        { "lines of one block", "<en-todo checked=\"true\"/>A<br/><en-todo/>B<br/>", "- [x] A\n- [ ] B" },
        { "lines of one div", "<div><en-todo/>A<br/><en-todo checked=\"true\"/><b>B</b> now</div>", "- [ ] A\n- [x] **B** now" },
        { "in list items", "<ul><li><en-todo/>Y</li><li><div><en-todo checked=\"true\"/>Z</div></li></ul>", "- [ ] Y\n- [x] Z" },
        { "among paragraphs", "<div>Plan:</div><div><en-todo/>Labs</div><div><en-todo/>ECG</div><div>Review in 2 weeks</div>",
            "Plan:\n\n- [ ] Labs\n- [ ] ECG\n\nReview in 2 weeks" },
        { "after a line of text", "<div>Plan:<br/><en-todo/>Labs</div>", "Plan:\n- [ ] Labs" },
        { "text on the next line stands apart", "<div><en-todo/>Labs<br/>fasting</div>", "- [ ] Labs\n\nfasting" },
        { "two runs", "<div><en-todo/>a</div><div>text</div><div><en-todo/>b</div>", "- [ ] a\n\ntext\n\n- [ ] b" },
        { "a block beside the box ends the item", "<en-todo checked=\"true\"/>t<ul><li>a</li></ul><div><en-todo/>u<div>v</div></div>",
            "- [x] t\n\n- a\n\n- [ ] u\n\nv" },
        { "empty box", "<div><en-todo checked=\"true\"/></div><div>next</div>", "- [x] &nbsp;\n\nnext" },
        { "in the middle of a line", "<div>see <en-todo/> box</div>", "see [ ] box" },
        { "in a quote", "<blockquote><div><en-todo/>q</div></blockquote>", "> - [ ] q" },
        { "in a kept table", "<table><tr><td><en-todo checked=\"true\"/>T</td></tr></table>",
            "\n\n<table><tr><td>[x] T</td></tr></table>\n\n" },
        { "text like a box is text", "<div>[x] typed</div>", "[x] typed" },
        // A box first in an item, inside the markup of its first words.
        { "inside bold in an item", "<ul><li><b><en-todo checked=\"true\"/>Add view</b> for admins</li></ul>",
            "- [x] **Add view** for admins" },
        { "inside markup in markup", "<ol><li><i><u><span><en-todo/>a</span></u></i></li><li><s><en-todo checked=\"true\"/>b</s></li></ol>",
            "1. [ ] *a*\n2. [x] ~~b~~" },
        { "inside a link", "<ul><li><a href=\"https://x.test/\"><en-todo/>see</a></li></ul>", "- [ ] [see](https://x.test/)" },
        { "an empty item", "<ul><li><en-todo/></li><li><b><en-todo checked=\"true\"/></b></li></ul>", "- [ ] &nbsp;\n- [x] &nbsp;" },
        { "not after the item's first words", "<ul><li><b>x<en-todo/>y</b></li></ul>", "- **x[ ] y**" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // None of these notes holds media, so the map is empty.
        EXPECT_EQ(enml_to_markdown(test_case.enml, {}), test_case.markdown);
    }
}

} // namespace
} // namespace velmora::enex

namespace velmora::enex {
namespace {

// The calendar day a task's date falls on where the user set it.
TEST(TaskDate, IsTheCalendarDayInTheTasksOwnZone)
{
    using namespace std::chrono;
    // Local to the test, as no other test needs a zone next to a point in time.
    struct Case {
        std::string name;
        // An instant in UTC. The sums of days, hours and minutes below convert to it without loss.
        sys_seconds time;
        // Optional, so that a missing zone and an empty name can be tested apart, though both fall
        // back to UTC.
        std::optional<std::string> zone;
        std::string date;
    };
    // Midnight UTC at the start of the 13th. New York is already on summer time then, four hours
    // behind, so its clocks show 20:00 on the 12th.
    sys_days const march_13 = sys_days(2024y / March / 13);
    // The times sit on the edge of a day, so an offset wrong by a minute or an hour changes the
    // date. 03:59 UTC is 23:59 on the 12th in New York and 04:00 is midnight; in January the
    // offset is five hours, so 04:59 is still the 12th. Tokyo reaches midnight at 15:00 UTC,
    // Kolkata at 18:30, and Budapest at 22:00 in summer, which also crosses into October. The
    // fallback cases use 03:00 UTC, which would be the 12th in New York, so "2024-03-13" proves
    // that UTC was used.
    std::vector<Case> const cases = {
        { "due 12 March in New York (EDT)", march_13 + 3h + 59min, "America/New_York", "2024-03-12" },
        { "a 20:00 New York reminder that day", march_13, "America/New_York", "2024-03-12" },
        { "New York, 13 March already", march_13 + 4h, "America/New_York", "2024-03-13" },
        { "New York in winter (EST)", sys_days(2024y / January / 13) + 4h + 59min, "America/New_York", "2024-01-12" },
        { "east of UTC", sys_days(2024y / March / 12) + 15h, "Asia/Tokyo", "2024-03-13" },
        { "half an hour's offset", sys_days(2024y / March / 12) + 18h + 30min, "Asia/Kolkata", "2024-03-13" },
        { "Budapest in summer", sys_days(2031y / September / 30) + 22h, "Europe/Budapest", "2031-10-01" },
        { "no zone is UTC", march_13 + 3h, std::nullopt, "2024-03-13" },
        { "an unknown zone is UTC", march_13 + 3h, "Mars/Olympus_Mons", "2024-03-13" },
        { "an empty zone is UTC", march_13 + 3h, "", "2024-03-13" },
        { "an overlong name is UTC", march_13 + 3h, "America/" + std::string(100, 'x'), "2024-03-13" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly so that a wrong date shows up here, apart from any fault in placing or
        // formatting tasks.
        EXPECT_EQ(detail::task_date(c.time, c.zone), c.date);
    }
}

// The exporter's placeholder for a task group, as Evernote writes it.
std::string placeholder(std::string_view group)
{
    // The outer style carries both the mark and the group's id; the id goes in unescaped, so it
    // must hold no quote or semicolon. The two inner divs matter: the first "</div>" is not the
    // end of the block, so whoever removes it has to count nested divs, or part of this wording
    // would stay in the note. The string_view is copied because it cannot be joined to a literal
    // with +.
    return "<div style=\"--en-task-group:true; --en-id:" + std::string(group)
        + ";\"><div style=\"font-weight:600\">Content not supported</div><div>This block is a placeholder for Tasks, which "
          "has been officially released on the newest version of Evernote and is no longer supported on this version. "
          "Deleting or moving this block may cause unexpected behavior in newer versions of Evernote.</div></div>";
}

// Like NoteCase, with the tasks that reach the converter beside the note and not inside it.
struct TasksCase {
    std::string name;
    // Only the body of the note; the loop puts the en-note element around it.
    std::string enml;
    // Tasks of one group are written in the order they have here.
    std::vector<EnexTask> tasks;
    std::string markdown;
};

// Each task group stands where its placeholder stood, under the body's own
// heading for it; tasks with no placeholder follow the body under a "Tasks"
// heading no section of the body swallows.
TEST(EnmlToMarkdown, TasksStandInPlaceOfTheirGroupsPlaceholder)
{
    using namespace std::chrono;
    // Midnight UTC on the 13th is still the evening of the 12th in New York, so a date printed
    // without its zone would be one day late.
    sys_days const march_13 = sys_days(2024y / March / 13);
    // Due at 03:00 UTC, which is 23:00 on the 12th in New York, hence "(due 2024-03-12)".
    // Designated initialisers must follow the order of the fields; those left out keep their
    // defaults.
    EnexTask const call { .title = "Call pharmacy", .due = march_13 + 3h, .group = "G1", .time_zone = "America/New_York" };
    // Completed and without dates: a ticked box and no suffix.
    EnexTask const ecg { .title = "Book ECG", .completed = true, .group = "G1" };
    // A reminder without a zone of its own is read in the task's zone. Where reminder_time_zone is
    // set, it wins: 01:00 UTC on the 13th is the 12th in New York but the 13th in London.
    EnexTask const labs { .title = "Labs", .reminder = march_13, .group = "G2", .time_zone = "America/New_York" };
    // Has no group, so no placeholder can claim it and it lands under the "Tasks" heading.
    EnexTask const loose { .title = "Loose" };
    // Both groups and the loose task together, so that one case shows each going to its own place.
    std::vector<EnexTask> const all { call, ecg, labs, loose };
    std::string const g1 = "- [ ] Call pharmacy (due 2024-03-12)\n- [x] Book ECG";
    // The added heading is "# Tasks" when the body has a first-level heading, because "## Tasks"
    // would become part of that last section; otherwise it is "## Tasks". A "#" line inside a code
    // fence does not count. No task may be lost or doubled: a second placeholder for the same
    // group writes nothing, and one without its end tag keeps its words while its tasks follow the
    // body. Titles are trimmed and escaped, and a task with neither title nor date gets "&nbsp;".
    // In a kept table the group is written as an HTML list.
    std::vector<TasksCase> const cases = {
        { "no tasks", "<div>BP 150/95</div>", {}, "BP 150/95" },
        { "groups under their headings",
            "<h1>List 1</h1>" + placeholder("G1") + "<h1>List 2</h1>" + placeholder("G2") + "<h1>Resources</h1><div>x</div>",
            all, "# List 1\n\n" + g1 + "\n\n# List 2\n\n- [ ] Labs (reminder 2024-03-12)\n\n# Resources\n\nx\n\n# Tasks\n\n- [ ] Loose" },
        { "no placeholder", "<div>BP 150/95</div>", { call, ecg }, "BP 150/95\n\n## Tasks\n\n" + g1 },
        { "empty body", "", { loose }, "## Tasks\n\n- [ ] Loose" },
        { "after a last first-level section", "<h2>Plan</h2><div>a</div><h1>Resources</h1><div>b</div>", { loose },
            "## Plan\n\na\n\n# Resources\n\nb\n\n# Tasks\n\n- [ ] Loose" },
        { "lower headings", "<h3>Notes</h3><div>a</div>", { loose }, "### Notes\n\na\n\n## Tasks\n\n- [ ] Loose" },
        { "a heading in code is no section", "<pre># not a heading</pre>", { loose },
            "```\n# not a heading\n```\n\n## Tasks\n\n- [ ] Loose" },
        { "a placeholder with no tasks goes", "<div>a</div>" + placeholder("G9") + "<div>b</div>", {}, "a\n\nb" },
        { "a group with no placeholder follows the body", placeholder("G2"), { call, labs },
            "- [ ] Labs (reminder 2024-03-12)\n\n## Tasks\n\n- [ ] Call pharmacy (due 2024-03-12)" },
        { "a group is placed once", placeholder("G1") + "<div>x</div>" + placeholder("G1"), { call, ecg }, g1 + "\n\nx" },
        { "inside a list item", "<ul><li>Plan" + placeholder("G1") + "</li><li>next</li></ul>", { call, ecg },
            "- Plan\n  - [ ] Call pharmacy (due 2024-03-12)\n  - [x] Book ECG\n- next" },
        { "self-closing", "<div style=\"--en-task-group:true;--en-id:G2\"/><div>x</div>", { labs },
            "- [ ] Labs (reminder 2024-03-12)\n\nx" },
        { "divs inside it", "<div style=\"--en-task-group:true;--en-id:G2\"><div><div>a</div><div/></div>b</div><div>after</div>",
            { labs }, "- [ ] Labs (reminder 2024-03-12)\n\nafter" },
        { "no end tag: the words stay", "<div>x</div><div style=\"--en-task-group:true;--en-id:G2\"><div>Content not supported</div>",
            { labs }, "x\n\nContent not supported\n\n## Tasks\n\n- [ ] Labs (reminder 2024-03-12)" },
        { "not a task group", "<div style=\"--en-task-group:false;--en-id:G2\">kept</div><p>--en-task-group:true</p>", { labs },
            "kept\n\n\\--en-task-group:true\n\n## Tasks\n\n- [ ] Labs (reminder 2024-03-12)" },
        { "words about tasks are no placeholder", "<div>Tasks</div><div>This is a placeholder for Tasks.</div>", { loose },
            "Tasks\n\nThis is a placeholder for Tasks.\n\n## Tasks\n\n- [ ] Loose" },
        { "titles are text", placeholder("G"), { { .title = "  *Mary*  <b>x</b> [a](b) &amp; ", .group = "G" } },
            "- [ ] \\*Mary\\* \\<b>x\\</b> [a\\](b) \\&amp;" },
        { "titles are text after the body", "", { { .title = "  *Mary*  <b>x</b> [a](b) " } },
            "## Tasks\n\n- [ ] \\*Mary\\* \\<b>x\\</b> [a\\](b)" },
        { "dates only", placeholder("G") + "<div>x</div>", { { .due = march_13, .group = "G" }, { .due = march_13 } },
            "- [ ] (due 2024-03-13)\n\nx\n\n## Tasks\n\n- [ ] (due 2024-03-13)" },
        { "nothing at all", placeholder("G"), { { .group = "G" }, {} }, "- [ ] &nbsp;\n\n## Tasks\n\n- [ ] &nbsp;" },
        { "the reminder's own zone", "",
            { { .title = "r", .reminder = march_13 + 1h, .time_zone = "America/New_York", .reminder_time_zone = "Europe/London" } },
            "## Tasks\n\n- [ ] r (reminder 2024-03-13)" },
        { "in a kept table", "<table><tr><td>" + placeholder("G1") + "</td></tr></table>", { ecg },
            "\n\n<table><tr><td><ul><li>[x] Book ECG</li></ul></td></tr></table>\n\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The wrapper added here closes after the case's text, so a placeholder without its end
        // tag runs into "</en-note>".
        EXPECT_EQ(enml_to_markdown("<en-note>" + c.enml + "</en-note>", {}, c.tasks), c.markdown);
    }
}

} // namespace
} // namespace velmora::enex
