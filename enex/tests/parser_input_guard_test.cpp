#include "enml/html_scans.hpp"
#include "velmora/enex/enml.hpp"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velmora::enex {
namespace {

using detail::guard_parser_input;
using detail::max_html_nesting;

std::string repeat(std::string const& text, std::size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// `levels` nested divs around the text.
std::string divs(std::size_t levels, std::string const& inner)
{
    return repeat("<div>", levels) + inner + repeat("</div>", levels);
}

std::size_t count(std::string const& text, std::string const& needle)
{
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

struct ParsedShape {
    std::size_t depth = 0; // of the deepest element, the parser's own root left out
    std::size_t elements = 0;
};

// The shape of the tree the HTML parser builds for the fragment.
ParsedShape parsed_shape(std::string const& html)
{
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    ParsedShape shape;
    std::vector<std::pair<GumboNode const*, std::size_t>> stack { { output->root, 0 } };
    while (!stack.empty()) {
        auto const [node, depth] = stack.back();
        stack.pop_back();
        shape.depth = std::max(shape.depth, depth);
        ++shape.elements;
        GumboVector const& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            auto const* child = static_cast<GumboNode const*>(children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
                stack.emplace_back(child, depth + 1);
        }
    }
    gumbo_destroy_output(&options, output);
    return shape;
}

std::size_t parsed_depth(std::string const& html)
{
    return parsed_shape(html).depth;
}

struct MarkdownCase {
    std::string html;
    std::string markdown;
};

struct FlattenCase {
    std::string name;
    std::string input;
    std::string expected;
};

TEST(NestingBound, DropsOnlyTheTagsBeyondTheBound)
{
    std::size_t const bound = max_html_nesting;
    // A list item is two levels, a table cell four (table, implied tbody, tr, td).
    std::string const lists = repeat("<ul><li>", 200);
    std::string const lists_closed = repeat("</li></ul>", 200);
    std::string const tables = repeat("<table><tr><td>", 20);
    std::string const tables_closed = repeat("</td></tr></table>", 20);
    std::size_t const mixed = 400 + 80; // the divs below bring it to the bound
    std::vector<FlattenCase> const cases = {
        { "one below", divs(bound - 1, "x"), divs(bound - 1, "x") },
        { "at the bound", divs(bound, "x"), divs(bound, "x") },
        { "one beyond", divs(bound + 1, "x"), divs(bound, "x") },
        { "far beyond, text at every level kept",
            repeat("<div>a", bound + 100) + repeat("</div>b", bound + 100),
            repeat("<div>a", bound) + repeat("a", 100) + repeat("b", 100) + repeat("</div>b", bound) },
        { "mixed at the bound", lists + tables + divs(bound - mixed, "x") + tables_closed + lists_closed,
            lists + tables + divs(bound - mixed, "x") + tables_closed + lists_closed },
        { "mixed one beyond", lists + tables + divs(bound - mixed + 1, "<b>x</b>") + tables_closed + lists_closed,
            lists + tables + divs(bound - mixed, "x") + tables_closed + lists_closed },
        // Void and raw-text elements open no level but stand on one; beyond
        // the bound what a script held is markup and text like any other.
        // Comments are no elements.
        { "void and raw text at the bound", divs(bound - 1, "<br><img src=a><script><div></script>"),
            divs(bound - 1, "<br><img src=a><script><div></script>") },
        { "void and raw text beyond", divs(bound, "<br><img src=a><script>s<div>t</script><!--<div>--></br>"),
            divs(bound, "st<!--<div>-->") },
        // Once back within the bound, siblings keep their tags; an end tag
        // with no element open is left to the parser.
        { "siblings after", divs(bound + 1, "x") + "<p>y</p></span>", divs(bound, "x") + "<p>y</p></span>" },
        { "tag names in any case", repeat("<DIV>", bound + 1) + "x" + repeat("</div>", bound + 1),
            repeat("<DIV>", bound) + "x" + repeat("</div>", bound) },
        { "attributes with brackets", repeat("<div title=\"a>b\">", bound + 1) + "x",
            repeat("<div title=\"a>b\">", bound) + "x" },
        // A tag cut off by the end hides the rest from the parser as well.
        { "cut off", "<div title=\"" + divs(bound + 10, "x"), "<div title=\"" + divs(bound + 10, "x") },
        { "empty", "", "" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::string const flattened = guard_parser_input(test_case.input);
        EXPECT_EQ(flattened, test_case.expected);
        EXPECT_LE(parsed_depth(flattened), bound);
    }
}

// Markup the parser nests deeper than its tags alone show: the tree it
// builds from the flattened text stays within the bound all the same.
TEST(NestingBound, HoldsForTheTreeTheParserBuilds)
{
    std::size_t const bound = max_html_nesting;
    std::string distinct_bold;
    for (std::size_t i = 0; i < 600; ++i)
        distinct_bold += "<b id=" + std::to_string(i) + ">";
    std::vector<std::pair<std::string, std::string>> const cases = {
        // Formatting elements closed by another element's end are opened
        // again around the text that follows.
        { "carried formatting", "<p>" + distinct_bold + "</p>" + divs(400, "x") + "<div>y</div>" },
        { "carried then closed in a cell", "<table><tr><td>" + distinct_bold + "</td></tr></table>" + divs(600, "x") },
        { "rows without sections", repeat("<table><tr><td>", 200) + "x" },
        { "cells without rows", repeat("<table><td>", 200) + "x" },
        { "end tags that do not reach", repeat("<div><table><tr><td>", 200) + repeat("</div>", 800) + divs(600, "x") },
        { "formatting end across blocks", repeat("<b><div>", 400) + repeat("</b>", 400) + divs(600, "x") },
        { "unclosed list items", repeat("<ul><li>a<li>", 400) + "x" },
    };
    for (auto const& [name, html] : cases) {
        SCOPED_TRACE(name);
        ASSERT_GT(parsed_depth(html), bound);
        std::string const flattened = guard_parser_input(html);
        EXPECT_LE(parsed_depth(flattened), bound);
        EXPECT_EQ(count(flattened, "x"), count(html, "x"));
    }
}

TEST(NestingBound, FormattingCarriedOnStaysFew)
{
    // A few formatting elements left open go on around the blocks after
    // them, as the parser has it.
    std::string const few = "<p><b><i>x</p><div>y</div>";
    EXPECT_EQ(guard_parser_input(few), few);
    EXPECT_EQ(html_to_markdown(few), "***x***\n\n***y***");

    // Hundreds of distinct ones would each be copied into every block after them.
    std::string distinct;
    for (int i = 0; i < 300; ++i)
        distinct += "<b id=" + std::to_string(i) + ">";
    std::string const html = "<div><p>" + distinct + "x</p>" + repeat("<div>y</div>", 1000) + "</div>";
    ASSERT_GT(parsed_shape(html).elements, 300'000u);
    std::string const guarded = guard_parser_input(html);
    EXPECT_LT(parsed_shape(guarded).elements, 20'000u);
    EXPECT_EQ(count(guarded, "y"), 1000u);
    EXPECT_EQ(count(html_to_markdown(html), "y"), 1000u);
}

TEST(ParserInputGuard, CdataSectionsBecomeBogusComments)
{
    std::vector<FlattenCase> const cases = {
        { "in foreign content", "<table><svg><title><![CDATA[ ]]>x", "<table><svg><title><!-[CDATA[ ]]>x" },
        { "in MathML", "<math><![CDATA[x]]></math><![CDATA[y]]>", "<math><!-[CDATA[x]]></math><![CDATA[y]]>" },
        // Elsewhere it is a bogus comment already.
        { "in HTML", "a<![CDATA[x]]>b", "a<![CDATA[x]]>b" },
        // Only where the tokenizer would read one.
        { "not in comments or values, nor in another case",
            "<svg><!-- <![CDATA[ --><a title=\"<![CDATA[\">y</a><![cdata[z]]>",
            "<svg><!-- <![CDATA[ --><a title=\"<![CDATA[\">y</a><![cdata[z]]>" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(guard_parser_input(test_case.input), test_case.expected);
    }
    // Each of these stopped the process inside the HTML parser.
    for (std::string const foreign : { "<svg><title><![CDATA[ ]]>x</title></svg>",
             "<math><mi><![CDATA[ ]]>x</mi></math>", "<svg><foreignObject><![CDATA[ ]]>&</foreignObject></svg>" }) {
        std::string const html = "<table>" + foreign + "</table><p>after</p>";
        SCOPED_TRACE(html);
        EXPECT_EQ(html_to_markdown(html), "after");
        // Left open, the table goes to the parser with the rest of the note.
        EXPECT_EQ(enml_to_markdown("<en-note><table>" + foreign + "</en-note>", {}),
            html_to_markdown("<table>" + foreign));
    }
}

// Runs of plain text reach the parser as single stand-in characters; the
// Markdown is what the parser gives for the text itself. Each case puts
// text the parser rewrites (references, line ends, NUL, controls, bad
// UTF-8) or treats apart (leading line feed, white space in tables, text in
// SVG) next to runs long enough to stand in for.
TEST(TextStandIns, ConvertLikeTheTextItself)
{
    std::vector<MarkdownCase> const cases = {
        { "<div>plain words in a row&amp;more words after it</div>",
          "plain words in a row\\&more words after it" },
        { "<div>&ampwords glued after a reference</div>",
          "\\&words glued after a reference" },
        { "<div>&#x41;bcdefghij klmnop</div>",
          "Abcdefghij klmnop" },
        { "<pre>\nfirst line kept as written\n  second</pre>",
          "```\nfirst line kept as written\n  second\n```" },
        { "<textarea>\nlong text inside textarea</textarea>",
          "long text inside textarea" },
        { "<table>text written straight into the table<tr><td>cell text here</td></tr></table>",
          "text written straight into the table\n\ncell text here" },
        { "<table>   <tr><td>  spaced cell text  </td></tr></table>",
          "spaced cell text" },
        { "<div>carriage\x0d""\nreturn lines here\x0d""and more</div>",
          "carriage return lines here and more" },
        { "<div>control \x01""\x7f"" and \xc2""\x85"" inside long runs</div>",
          "control \xef""\xbf""\xbd""\xef""\xbf""\xbd"" and \xef""\xbf""\xbd"" inside long runs" },
        { "<div>non-character \xef""\xb7""\x90"" inside long runs</div>",
          "non-character \xef""\xbf""\xbd"" inside long runs" },
        { "<div>private \xf3""\xb0""\x80""\x81"" use already in the text</div>",
          "private \xf3""\xb0""\x80""\x81"" use already in the text" },
        { "<div>bad \xff""\xc3"" bytes inside long runs</div>",
          "bad \xef""\xbf""\xbd""\xef""\xbf""\xbd"" bytes inside long runs" },
        { "<select><option>long option text here</option></select>after the select text",
          "long option text hereafter the select text" },
        { "<code>  spaced   code   text  here </code>",
          "`spaced code text here`" },
        { "<b>bold text here</b><i>italic text here</i> [bracketed words](here)",
          "**bold text here***italic text here* [bracketed words\\](here)" },
        { "<svg><desc>text in svg</desc></svg>text after svg here",
          "text after svg here" },
        { "<ul><li>item text one here</li><li>1. item text two</li></ul>",
          "- item text one here\n- 1\\. item text two" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.html);
        EXPECT_EQ(html_to_markdown(test_case.html), test_case.markdown);
    }
    std::string const with_nul("<div>nul\0 inside a long text run</div>", 38);
    EXPECT_EQ(html_to_markdown(with_nul), "nul inside a long text run");
}

TEST(TextStandIns, ReplaceOnlyRunsTheParserCopies)
{
    auto const runs = [](std::string const& html) {
        auto const stand_ins = detail::stand_in_for_text(html);
        return std::vector<std::string>(stand_ins.runs.begin(), stand_ins.runs.end());
    };
    using Runs = std::vector<std::string>;
    EXPECT_EQ(runs("<p> first run </p><b title=\"not a run at all\">second run&amp;third run\r\nfourth run</b>"),
        (Runs { "first run", "second run", "third run", "fourth run" }));
    EXPECT_EQ(runs("<script>not text for us</script><!-- a comment run --><textarea>raw text run</textarea>short"),
        Runs {});
    EXPECT_EQ(runs("before the svg<svg>inside the svg</svg>after the svg"), Runs { "before the svg" });
    // A text that already holds such a character is left whole.
    EXPECT_EQ(runs("long enough run \U000F0000"), Runs {});

    std::string html;
    for (int i = 0; i < 70000; ++i)
        html += "<p>run number " + std::to_string(i) + "</p>";
    auto const many = detail::stand_in_for_text(html);
    EXPECT_EQ(many.runs.size(), 0xFFFEu);
    EXPECT_EQ(html_to_markdown(html).substr(0, 26), "run number 0\n\nrun number 1");
    EXPECT_NE(html_to_markdown(html).find("run number 69999"), std::string::npos);
}

TEST(NestingBound, DeepNoteStillConverts)
{
    // About 600 KB of nested lists: unbounded, the parse alone takes over a minute.
    std::size_t const levels = 600 * 1024 / 9;
    std::string const enml = "<en-note>" + repeat("<ul><li>", levels) + "deep<div>text</div>"
        + repeat("</li></ul>", levels) + "<div>after</div></en-note>";
    std::string const markdown = enml_to_markdown(enml, {});
    EXPECT_NE(markdown.find("deep"), std::string::npos);
    EXPECT_NE(markdown.find("text"), std::string::npos);
    EXPECT_NE(markdown.find("after"), std::string::npos);

    // The same bound holds for HTML converted on its own, tables kept as HTML included.
    std::string const html = divs(max_html_nesting + 50, "<table><tr><td>" + divs(100, "cell") + "</td></tr></table>");
    EXPECT_EQ(html_to_markdown(divs(max_html_nesting + 50, "x")), "x");
    std::string const from_tables = enml_to_markdown("<en-note>" + html + "</en-note>", {});
    EXPECT_NE(from_tables.find("cell"), std::string::npos);
    EXPECT_LE(count(from_tables, "<div>"), max_html_nesting);
}

} // namespace
} // namespace velmora::enex
