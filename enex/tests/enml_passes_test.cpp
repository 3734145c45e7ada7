/*
 * Pins down what the passes over a note's ENML do to small inputs, comparing the whole output.
 * Tables of inputs and expected outputs go through expect_pass together with the pass to run,
 * while parse_tag_attributes and mime_to_extension have loops of their own. Besides plain input,
 * the rows hold cut-off tags, odd letter case and stray closing tags, where the point is often
 * that text comes through unchanged.
 */
#include "enml/enml_passes.hpp"
#include "velmora/enex/enml.hpp"
#include "velmora/enex/mime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::enex {
namespace {

struct PassCase {
    std::string input;
    std::string expected;
};

// `pass` may be a function or a lambda around one. EXPECT_EQ lets the remaining rows run after a
// mismatch, and the trace names the input of the row that failed.
template<class Pass>
void expect_pass(std::vector<PassCase> const& cases, Pass const& pass)
{
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.input);
        EXPECT_EQ(pass(test_case.input), test_case.expected);
    }
}

TEST(EnmlProlog, DroppedOnlyWhenTheContentStartsWithIt)
{
    // White space before the prolog goes with it, and the cut is at the first "?>", which is why
    // "rest?>more" survives. Other text in front, an upper-case "<?XML" or a missing "?>" leaves
    // the input as it is.
    expect_pass({
                    { "<?xml version=\"1.0\"?><en-note/>", "<en-note/>" },
                    { " \n\t<?xml v?>rest?>more", "rest?>more" },
                    { "<?xml never closed", "<?xml never closed" },
                    { "text<?xml v?>", "text<?xml v?>" },
                    { "<?XML v?>x", "<?XML v?>x" },
                    { "", "" },
                },
        [](std::string const& text) { return std::string(detail::strip_xml_prolog(text)); });
}

TEST(EnmlDocumentType, RemovedThroughTheFirstClosingBracket)
{
    // Unlike the prolog, the document type is found behind other text too, but only the first one
    // goes: "<!DOCTYPE a><!DOCTYPE b>" keeps the second. The match is exact in case, and without a
    // '>' nothing is removed.
    expect_pass({
                    { "a<!DOCTYPE en-note SYSTEM \"x\">b", "ab" },
                    { "<!DOCTYPE x>", "" },
                    { "a<!DOCTYPE never closed", "a<!DOCTYPE never closed" },
                    { "<!doctype x>y", "<!doctype x>y" },
                    { "<!DOCTYPE a><!DOCTYPE b>", "<!DOCTYPE b>" },
                },
        detail::strip_document_type);
}

TEST(EnmlWrapper, KeepsWhatLiesInsideTheNote)
{
    // The cut runs from the first opening tag to the last closing tag, so an inner "</en-note>"
    // stays in the result. Unless both are there in that order, the input comes back whole.
    expect_pass({
                    { "<en-note style=\"x\">body</en-note>", "body" },
                    { "pre<en-note>a</en-note>b</en-note>post", "a</en-note>b" },
                    { "<en-note>no closing tag", "<en-note>no closing tag" },
                    { "</en-note><en-note>x", "</en-note><en-note>x" },
                    { "<en-note", "<en-note" },
                    { "<en-note></en-note>", "" },
                },
        [](std::string const& text) { return std::string(detail::unwrap_note(text)); });
}

// Some exports leave words of the note outside its wrapper; they are the
// note's text all the same.
TEST(EnmlWrapper, WordsOutsideItAreKeptAsText)
{
    // Tags and comments act as gaps between words, and runs of white space shrink to one space. A
    // '<' before a space is text and gets escaped, while an existing "&amp;" is not escaped again.
    // An unclosed tag or comment takes the rest with it. Script and style lose their content, but
    // a title keeps its own.
    expect_pass({
                    { "\n\n", "" },
                    { "\n<note><title>The Hard Thing</title><content><![CDATA[<!DOCTYPE en-note SYSTEM \"x\">",
                        "The Hard Thing" },
                    { "]]>\n", "" },
                    { "a <!-- c --> b\n\t c", "a b c" },
                    { "<?pi x?>one<br/>two</p>", "one two" },
                    { "<![CDATA[kept]]>", "kept" },
                    { "1 < 2 &amp; 3", "1 &lt; 2 &amp; 3" },
                    { "x<unclosed tag", "x" },
                    { "x<!-- unclosed", "x" },
                    { "<head><style>p { color: red }</style><script>var a = 1;</script><title>T</title></head>", "T" },
                },
        detail::text_outside_note);
}

// An absent label and an empty one differ: the PDF entry, which has none, is shown by its type,
// while the text/plain entry gives a link with no text. The quotes in the last entry serve the
// escaping row below.
MediaMap const media = {
    { "0123456789abcdef0123456789abcdef", MediaLink { "media/5a5a", "image/png", std::string("scan.png") } },
    { "11111111111111111111111111111111", MediaLink { "media/6b6b", "application/pdf", std::nullopt } },
    { "22222222222222222222222222222222", MediaLink { "media/7c7c", "IMAGE/PNG", std::nullopt } },
    { "33333333333333333333333333333333", MediaLink { "media/8d8d", "text/plain", std::string("") } },
    { "44444444444444444444444444444444", MediaLink { "media/9e9e", "image/gif", std::string("") } },
    { "55555555555555555555555555555555",
        MediaLink { "media/a\"b", "image/png", std::string("x\" onerror=\"alert(1)<&>'") } },
};

TEST(EnmlMedia, WritesImagesAndLinks)
{
    // The map's type wins over the tag's: the second row says image/png but becomes a link, since
    // its entry is application/pdf. Without an entry the target is the hash, or "missing" when
    // that is absent or empty, plus the extension for the type: "abc" with image/jpeg gives
    // "media/abc.jpg". In the row with two media, the first tag is unclosed and takes everything
    // up to "</en-media>", so hash "b" leaves no trace.
    expect_pass(
        {
            // In the map: its target, type and label.
            { "<en-media hash=\"0123456789abcdef0123456789abcdef\" type=\"image/png\"/>",
                "<img src=\"media/5a5a\" alt=\"scan.png\" />" },
            { "<en-media type=\"image/png\" hash=\"11111111111111111111111111111111\" />",
                "<a href=\"media/6b6b\">application/pdf</a>" },
            // The image form needs "image/" in lower case.
            { "<en-media hash=\"22222222222222222222222222222222\"/>", "<a href=\"media/7c7c\">IMAGE/PNG</a>" },
            // A present but empty label stays empty.
            { "<en-media hash=\"33333333333333333333333333333333\"/>", "<a href=\"media/8d8d\"></a>" },
            { "<en-media hash=\"44444444444444444444444444444444\"/>", "<img src=\"media/9e9e\" alt=\"\" />" },
            // Not in the map: a target built from hash and type.
            { "<en-media hash=\"abc\" type=\"image/jpeg\"/>", "<img src=\"media/abc.jpg\" alt=\"image\" />" },
            { "<en-media hash=\"abc\"/>", "<a href=\"media/abc.bin\">attachment</a>" },
            { "<en-media type=\"application/pdf\"/>", "<a href=\"media/missing.pdf\">application/pdf</a>" },
            { "<en-media hash=\"\" type=\"\"/>", "<a href=\"media/missing.bin\">attachment</a>" },
            // Lookups are exact.
            { "<en-media hash=\"0123456789ABCDEF0123456789ABCDEF\"/>",
                "<a href=\"media/0123456789ABCDEF0123456789ABCDEF.bin\">attachment</a>" },
            // A separate closing tag and what lies inside it go.
            { "a<en-media hash=\"abc\" type=\"image/png\">inner</en-media>b",
                "a<img src=\"media/abc.png\" alt=\"image\" />b" },
            // An unclosed opening tag swallows text up to a later closing tag.
            { "<en-media hash=\"a\">x<en-media hash=\"b\"/>y</en-media>z",
                "<a href=\"media/a.bin\">attachment</a>z" },
            { "<en-media hash=\"a\">rest", "<a href=\"media/a.bin\">attachment</a>rest" },
            { "<en-media hash=\"a\"", "<en-media hash=\"a\"" },
            { "<EN-MEDIA hash=\"a\"/>", "<EN-MEDIA hash=\"a\"/>" },
            // Values from the file cannot leave their attribute.
            { "<en-media hash='x\" onerror=\"alert(1)&<' type=\"image/png\"/>",
                "<img src=\"media/x&quot; onerror=&quot;alert(1)&amp;&lt;.png\" alt=\"image\" />" },
            // The tag ends at the first '>', even inside quotes.
            { "<en-media hash='x\"><b>' type=\"image/png\"/>",
                "<a href=\"media/x&quot;.bin\">attachment</a><b>' type=\"image/png\"/>" },
            { "<en-media hash=\"55555555555555555555555555555555\"/>",
                "<img src=\"media/a&quot;b\" alt=\"x&quot; onerror=&quot;alert(1)&lt;&amp;&gt;&#39;\" />" },
            { "<en-media hash=\"a\" type='x&y\"<z'/>", "<a href=\"media/a.bin\">x&amp;y&quot;&lt;z</a>" },
        },
        [](std::string const& text) { return detail::rewrite_media(text, media); });
}

// Written as text here: what a table kept as HTML holds in their place.
TEST(EnmlTodo, CheckedOnlyWithQuotedLowerCaseTrue)
{
    expect_pass({
                    { "<en-todo checked=\"true\"/>Call", "[x] Call" },
                    { "<en-todo checked='true'></en-todo>Call", "[x] </en-todo>Call" },
                    { "<en-todo checked=\"false\"/>a", "[ ] a" },
                    { "<en-todo checked=\"TRUE\"/>a", "[ ] a" },
                    { "<en-todo checked=true/>a", "[ ] a" },
                    { "<en-todo/>a<en-todo checked=\"true\" />b", "[ ] a[x] b" },
                    { "<en-todo checked=\"true\"", "<en-todo checked=\"true\"" },
                },
        [](std::string const& text) { return detail::todo_boxes_as_text(detail::rewrite_todos(text)); });
}

TEST(EnmlEncrypted, EachPassageBecomesAMarker)
{
    // The hint and the encrypted text are both dropped. A passage without its closing tag stays as
    // written, even after one that was replaced.
    expect_pass({
                    { "a<en-crypt hint=\"h\">QUJD</en-crypt>b<en-crypt>x</en-crypt>",
                        "a[encrypted content]b[encrypted content]" },
                    { "a<en-crypt>never closed", "a<en-crypt>never closed" },
                    { "<en-crypt>1</en-crypt><en-crypt>2", "[encrypted content]<en-crypt>2" },
                },
        detail::replace_encrypted);
}

TEST(EnmlFont, BecomesASpanWithOnlyItsColour)
{
    // Closing tags need no partner: a stray "</font>" still becomes "</span>". The opening match
    // is by prefix and takes "<fontx" too, whereas "</fontx>" stays. In the row that ends in a
    // cut-off "<font", the earlier "</font>" is left alone as well. Attribute names match exactly,
    // so COLOR gives no colour.
    expect_pass({
                    { "<font color=\"#ff0000\" face=\"Arial\">red</font>", "<span style=\"color: #ff0000\">red</span>" },
                    { "<font face=\"Arial\">plain</font>", "<span>plain</span>" },
                    { "text</font>", "text</span>" },
                    { "<font color=\"red\">a</font><font", "<span style=\"color: red\">a</font><font" },
                    { "<fontx size=2>b</fontx>", "<span>b</fontx>" },
                    { "<font COLOR=\"red\">c</font>", "<span>c</span>" },
                    { "<font color='red\" onmouseover=\"alert(1)'>d</font>",
                        "<span style=\"color: red&quot; onmouseover=&quot;alert(1)\">d</span>" },
                },
        detail::rewrite_fonts);
}

TEST(EnmlTables, RunsAreConvertedAndTablesKept)
{
    // Each kept table gets two newlines on both sides, so two neighbours end up with four between
    // them, and the white space that separated them is gone. A table ends at the closing tag that
    // balances it: a nested one stays within the outer, and "<table><table y</table>" counts as
    // unterminated.
    expect_pass(
        {
            { "", "" },
            { "  \n ", "" },
            { "<table><tr><td>x</td></tr></table>", "\n\n<table><tr><td>x</td></tr></table>\n\n" },
            { "<div>a</div><table><tr><td><table><tr><td>in</td></tr></table></td></tr></table><div>b</div>",
                "a\n\n<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>\n\nb" },
            { "<table>1</table> \n <table>2</table>", "\n\n<table>1</table>\n\n\n\n<table>2</table>\n\n" },
            // Unterminated: everything left goes to the converter.
            { "<div>a</div><table><tr><td>b", "a\n\nb" },
            { "<div>a</div><table><tr><td>b</td></tr></table><table x", "a\n\n<table><tr><td>b</td></tr></table>\n\n" },
            { "x<table><table y</table>", "x" },
        },
        detail::convert_runs_and_tables);
}

TEST(EnmlTables, KeptTablesAreCleaned)
{
    // A kept table stays HTML but is not copied as it stands: the onclick attribute goes, and the
    // script element goes together with its content.
    EXPECT_EQ(detail::convert_runs_and_tables(
                  "<table><tr><td onclick=\"steal()\">a<script>alert(1)</script></td></tr></table>"),
        "\n\n<table><tr><td>a</td></tr></table>\n\n");
}

TEST(ParseTagAttributes, ReadsNamesAndValuesAsWritten)
{
    using Attributes = std::map<std::string, std::string>;
    struct Case {
        std::string tag;
        Attributes expected;
    };
    // An attribute without a name ends the parsing, so "=v x=1" yields nothing, not even x. Of two
    // equal names the last value wins, but X and x are two names. Values are not decoded, and the
    // no-break space and the em space separate attributes just as a plain space does.
    std::vector<Case> const cases = {
        { "<en-media hash=\"abc\" type=\"image/png\"/>", { { "hash", "abc" }, { "type", "image/png" } } },
        { "<en-media/>", {} },
        { "<font>", {} },
        { "<<a  x='1'  y = \"2\" >>", { { "x", "1" }, { "y", "2" } } },
        { "<a x=1 y=two/>", { { "x", "1" }, { "y", "two" } } },
        { "<a flag other=\"v\">", { { "flag", "" }, { "other", "v" } } },
        { "<a x=\"1\" x=\"2\">", { { "x", "2" } } },
        { "<a X=\"1\" x=\"2\">", { { "X", "1" }, { "x", "2" } } },
        { "<a x=\"unclosed>", { { "x", "unclosed" } } },
        { "<a x=\"it's\" y='say \"hi\"'>", { { "x", "it's" }, { "y", "say \"hi\"" } } },
        { "<a x=&amp;>", { { "x", "&amp;" } } },
        { "<a x=>", {} },
        { "<a y=\"1\" x=", { { "y", "1" } } },
        { "<a =v x=1>", {} },
        { "<a\u00A0x=1\u2003y=2>", { { "x", "1" }, { "y", "2" } } },
        { "<a x=1>y=2", { { "x", "1" } } },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.tag);
        EXPECT_EQ(parse_tag_attributes(test_case.tag), test_case.expected);
    }
}

TEST(MimeToExtension, FoldsAsciiCaseAndComparesExactly)
{
    struct Case {
        std::string mime;
        std::string extension;
    };
    // Some types share an extension, such as image/jpeg and image/jpg. A parameter, a leading
    // space or an unlisted type falls back to "bin". The last row shows that only ASCII letters
    // are folded: 'İ' is not taken for an 'i'.
    std::vector<Case> const cases = {
        { "image/png", "png" },
        { "IMAGE/PNG", "png" },
        { "image/jpeg", "jpg" },
        { "image/jpg", "jpg" },
        { "image/gif", "gif" },
        { "image/bmp", "bmp" },
        { "image/webp", "webp" },
        { "image/svg+xml", "svg" },
        { "application/pdf", "pdf" },
        { "audio/wav", "wav" },
        { "audio/x-wav", "wav" },
        { "audio/mpeg", "mp3" },
        { "audio/mp4", "m4a" },
        { "audio/m4a", "m4a" },
        { "video/mp4", "mp4" },
        { "video/quicktime", "mov" },
        { "text/plain", "txt" },
        { "text/csv", "csv" },
        { "application/msword", "doc" },
        { "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx" },
        { "application/vnd.ms-excel", "xls" },
        { "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx" },
        { "application/zip", "zip" },
        { "image/png; charset=x", "bin" },
        { " image/png", "bin" },
        { "", "bin" },
        { "application/octet-stream", "bin" },
        { "İmage/png", "bin" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.mime);
        EXPECT_EQ(mime_to_extension(test_case.mime), test_case.extension);
    }
}

} // namespace
} // namespace velmora::enex
