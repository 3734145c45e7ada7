#include "enml/html_scans.hpp"
#include "support/html_safety.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::enex {
namespace {

using detail::clean_table_html;
using detail::expand_self_closing_tags;

struct CleanCase {
    std::string input;
    std::string expected;
};

TEST(CleanTableHtml, RemovesOnlyWhatIsUnsafe)
{
    std::vector<CleanCase> const cases = {
        // Untouched markup is copied byte for byte.
        { "<table class=\"t\"><tr><td  style = \"color: red\"\n>a &amp; b</td></tr></table>",
            "<table class=\"t\"><tr><td  style = \"color: red\"\n>a &amp; b</td></tr></table>" },
        { "<td><img src=\"media/abc\" alt=\"scan\" /><a href=\"https://x.test/\">x</a></td>",
            "<td><img src=\"media/abc\" alt=\"scan\" /><a href=\"https://x.test/\">x</a></td>" },
        { "<td><!-- a note --></td>", "<td><!-- a note --></td>" },
        // Event handlers go; a tag that loses one is written anew.
        { "<td onclick=\"steal()\" class=\"c\">x</td>", "<td class=\"c\">x</td>" },
        { "<td ONMouseOver=x id=y>x</td>", "<td id=y>x</td>" },
        { "<img src=a onerror=alert(1) />", "<img src=a />" },
        { std::string("<img src=a \0onerror=alert(1)>", 29), "<img src=a>" },
        // Script, style and iframe go with their content; object with its children; embed alone.
        { "<td>a<script>alert('</td>')</script>b</td>", "<td>ab</td>" },
        { "<td>a<SCRIPT type=x>1</script >b</td>", "<td>ab</td>" },
        { "<td>a<style>td{}</style><iframe src=x>fallback</iframe>b</td>", "<td>ab</td>" },
        { "<td>a<object data=x><param name=p><object>in</object>fallback</object>b</td>", "<td>ab</td>" },
        { "<td>a<embed src=x.swf>b</embed></td>", "<td>ab</td>" },
        { "<td>a<script>never closed</td></tr></table>", "<td>a" },
        // javascript: URLs in any spelling a browser accepts.
        { "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>" },
        { "<a href=' JaVaScRiPt:alert(1)'>x</a>", "<a>x</a>" },
        { "<a href=\"java\tscript:alert(1)\">x</a>", "<a>x</a>" },
        { "<a href=\"jav&#x61;script&colon;alert(1)\">x</a>", "<a>x</a>" },
        { "<a href=\"&#106avascript:alert(1)\">x</a>", "<a>x</a>" },
        { "<a href=\"java&Tab;script:x\" title=t>x</a>", "<a title=t>x</a>" },
        { "<svg><a xlink:href=javascript:alert(1)>x</a></svg>", "<svg><a>x</a></svg>" },
        { "<a href=\"media/javascript.pdf\">x</a>", "<a href=\"media/javascript.pdf\">x</a>" },
        // A name starting with '=' would become the value of the attribute before it.
        { "<a x onclick=1 =javascript:alert(1)>y</a>", "<a x>y</a>" },
        // A '<' that starts no tag is text.
        { "<td>a < b <3 <</td>", "<td>a &lt; b &lt;3 &lt;</td>" },
        { "<td>x</", "<td>x&lt;/" },
        // Constructs cut off by the end of the table text are dropped.
        { "<td><img src=x title=\"</table>", "<td>" },
        { "<td><!-- open", "<td>" },
        // Raw-text elements: their '<' escaped, their end tag kept.
        { "<td><xmp><b>x</b></xmp></td>", "<td><xmp>&lt;b>x&lt;/b></xmp></td>" },
        { "<td><textarea>never closed<b>x</b></td>", "<td>never closed<b>x</b></td>" },
        // Invisible declarations are dropped.
        { "<td><!DOCTYPE html><![CDATA[x]]><?php x ?></td>", "<td></td>" },
        { "<td><![CDATA[a>b]]></td>", "<td>b]]></td>" },
        { "<td></>a</1x></td>", "<td>a</td>" },
        // End tags lose their attributes.
        { "<td>x</td class=\"a\" onclick=y>", "<td>x</td>" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.input);
        EXPECT_EQ(clean_table_html(test_case.input), test_case.expected);
    }
}

// Inputs written to make a browser see a tag the cleaner did not: every
// output must be safe as gumbo reads it, and cleaning again changes nothing.
std::vector<std::string> const attacks = {
    "<table><tr><td><!--!><a title=\"--><img src=x onerror=alert(1)>\">x</a></td></tr></table>",
    "<table><tr><td><!-- a <!--> <img src=x onerror=alert(1)> --></td></tr></table>",
    "<table><tr><td><!---><img src=x onerror=alert(1)>--></td></tr></table>",
    "<table><tr><td><!--><img src=x onerror=alert(1)>--></td></tr></table>",
    "<table><tr><td><noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript></td></tr></table>",
    "<table><tr><td><svg><noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></svg></td></tr></table>",
    "<table><tr><td><svg><![CDATA[><img src=x onerror=alert(1)>]]></svg></td></tr></table>",
    "<table><tr><td><svg><style><img src=x onerror=alert(1)></style></svg></td></tr></table>",
    "<table><tr><td><math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "<table><tr><td><<script></script>script>alert(1)<<script></script>/script></td></tr></table>",
    "<table><tr><td><scr<script></script>ipt>alert(1)</script></td></tr></table>",
    "<table><tr><td><title><a title=\"</title><img src=x onerror=alert(1)>\"></title></td></tr></table>",
    "<table><tr><td><textarea></textarea ><img src=x onerror=alert(1)></td></tr></table>",
    "<table><tr><td><a href=\"javascript&#x3A;alert(1)\">x</a></td></tr></table>",
    "<table><tr><td><a href=\"&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;x\">x</a></td></tr></table>",
    "<table><tr><td><a href=\"java&NewLine;script:x\">x</a></td></tr></table>",
    "<table><tr><td><a href=\"\x01javascript:x\">x</a></td></tr></table>",
    "<table><tr><td><svg><animate attributeName=href values=\"a;javascript:alert(1)\"/></svg></td></tr></table>",
    "<table><tr><td><img src=x on\0error=alert(1)></td></tr></table>",
    "<table><tr><td><img src=x/onerror=alert(1)></td></tr></table>",
    "<table><tr><td><img/src=x/onerror=alert(1)//></td></tr></table>",
    "<table><tr><td><img src=x\ronerror=alert(1)></td></tr></table>",
    "<table><tr><td><img src=x\fonerror=alert(1)></td></tr></table>",
    "<table><tr><td><iframe srcdoc=\"<script>alert(1)</script>\"></iframe></td></tr></table>",
    "<table><tr><td><object><object></object><script>alert(1)</script></object></td></tr></table>",
    "<table><tr><td><plaintext><script>alert(1)</script></td></tr></table>",
    "<table><tr><td><a title=\"x\"onclick=\"alert(1)\"href=\"javascript:1\">x</a></td></tr></table>",
    "<table><tr><td><div =onclick=alert(1) onclick=alert(2)>x</div></td></tr></table>",
    "<table><tr><td><xmp></xmp/><img src=x onerror=alert(1)></td></tr></table>",
    "<table><tr><td><noembed><img title=\"</noembed><img src onerror=alert(1)>\"></noembed></td></tr></table>",
    "<table><tr><td><style/><img src=x onerror=alert(1)></td></tr></table>",
    "<table><tr><td></script><script>alert(1)</script></td></tr></table>",
    "<table><tr><td><form><button formaction=javascript:alert(1)>x</button></form></td></tr></table>",
    "<table><tr><td><a href=javascript:alert(1)//>x</a></td></tr></table>",
    "<table><tr><td><?xml ><img src=x onerror=alert(1)>?></td></tr></table>",
    "<table><tr><td></1 ><img src=x onerror=alert(1)></td></tr></table>",
};

TEST(CleanTableHtml, BrowserSeesNothingUnsafe)
{
    for (auto const& attack : attacks) {
        SCOPED_TRACE(attack);
        std::string const cleaned = clean_table_html(attack);
        EXPECT_EQ(testing::unsafe_parts(cleaned), std::vector<std::string> {}) << cleaned;
        EXPECT_EQ(clean_table_html(cleaned), cleaned);
    }
}

TEST(CleanTableHtml, SafetyCheckerSeesWhatABrowserSees)
{
    EXPECT_EQ(testing::unsafe_parts("<table><tr><td><img src=x onerror=alert(1)></td></tr></table>"),
        std::vector<std::string> { "attribute onerror" });
    EXPECT_EQ(testing::unsafe_parts("<!--!><a title=\"--><script>x</script>\">"),
        std::vector<std::string> { "element script" });
    EXPECT_EQ(testing::unsafe_parts("<a href=\"java&Tab;script&colon;x\">y</a>"),
        std::vector<std::string> { "javascript URL in href" });
    // Repeated attributes are read as browsers read them.
    EXPECT_EQ(testing::unsafe_parts("<p o nc-\nx=c<! o nc->x"), std::vector<std::string> {});
}

TEST(ExpandSelfClosingTags, ClosesOnlyWhatTheTokenizerReadsAsSelfClosing)
{
    std::vector<CleanCase> const cases = {
        { "<b/>x", "<b></b>x" },
        { "<DIV class=a />x", "<DIV class=a ></DIV>x" },
        { "<i//><u b='/' //>", "<i></i><u b='/' ></u>" },
        { "<a href=\"x/>\" title='/>'/>x", "<a href=\"x/>\" title='/>'></a>x" },
        { "<svg><path d=\"M0\"/></svg>", "<svg><path d=\"M0\"></path></svg>" },
        // Void elements have no end tag.
        { "<br/><BR /><img src=\"a\"/><hr/><col/><wbr/>", "<br/><BR /><img src=\"a\"/><hr/><col/><wbr/>" },
        // Not self-closing: a slash inside an unquoted value, or not right before '>'.
        { "<a href=x/>y</a><b / >z</b>", "<a href=x/>y</a><b / >z</b>" },
        // Text, comments, declarations and end tags stay as written.
        { "a /> b < c/> <3", "a /> b < c/> <3" },
        { "<!-- <b/> --><!x <i/><?p <u/></b/></p title=\"/>\">", "<!-- <b/> --><!x <i/><?p <u/></b/></p title=\"/>\">" },
        // Raw-text content is text; the elements themselves may be self-closing.
        { "<script>\"<b/>\"</script><textarea><i/></TEXTAREA ><u/>", "<script>\"<b/>\"</script><textarea><i/></TEXTAREA ><u></u>" },
        { "<title/>kept<script/>kept", "<title></title>kept<script></script>kept" },
        // What follows a construct cut off at the end, or plaintext, is copied as it stands.
        { "<b/><a title=\"x<i/>", "<b></b><a title=\"x<i/>" },
        { "<xmp><b/>", "<xmp><b/>" },
        { "<!-- <b/>", "<!-- <b/>" },
        { "<plaintext/><b/>", "<plaintext/><b/>" },
        { "", "" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.input);
        EXPECT_EQ(expand_self_closing_tags(test_case.input), test_case.expected);
    }
}

} // namespace
} // namespace velmora::enex
