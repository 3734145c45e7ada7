import { Marked } from "marked";
import { describe, expect, it } from "vitest";

import { htmlBlockWhenTagged, listWithCompiledRuleTest, quoteWhenMarked, ruleFromItsLine } from "./blockStarts";

const BODIES: { name: string; markdown: string }[] = [
  { name: "rules of each kind", markdown: "Text\n\n* * *\n\n---\n___\n   - - -\n\nEnd" },
  { name: "a rule at the very end", markdown: "Text\n\n***" },
  { name: "a rule followed by blank lines", markdown: "---\n\n\n\nText" },
  { name: "almost rules", markdown: "--\n\n-x-\n\n*-*\n\n    ---\n\n- item\n* item\n" },
  { name: "a list, not a rule", markdown: "- one\n- two\n\n* three\n" },
  { name: "a rule inside a list", markdown: "- one\n\n  ---\n- two\n" },
  { name: "quotes", markdown: "> quoted\nlazy line\n\n   > indented\n>> nested\n\nText > not a quote" },
  { name: "a quote with a list and a rule", markdown: "> - a\n> - b\n>\n> ---\n" },
  { name: "raw HTML blocks", markdown: '<div style="color: red">\n*x*\n</div>\n\n<table><tr><td>1</td></tr></table>\n\n  <p style="text-align: center">c</p>\n' },
  { name: "inline HTML is no block", markdown: 'Results <span style="color: blue">stable</span>\n\n<b>bold</b> text\n' },
  { name: "comments and scripts", markdown: "<!-- note -->\n\n<pre>\n\n  kept\n</pre>\n" },
  { name: "a setext underline that looks like a rule", markdown: "Title\n---\n" },
  { name: "lists ended by rules of each kind", markdown: "- a\n- b\n---\n* c\n* * *\n+ d\n___\n1. e\n- - -\n- f\n   -  -   -\t\n" },
  { name: "items that only look like rules", markdown: "- --\n- -x-\n-\n- -\t-\n" },
  { name: "indented code holding marks", markdown: "    > not a quote\n    <div>\n    ---\n" },
];

describe("the block rules' quick answers", () => {
  const plain = new Marked({ gfm: true, breaks: false, async: false });
  const quick = new Marked({
    gfm: true,
    breaks: false,
    async: false,
    tokenizer: { hr: ruleFromItsLine, blockquote: quoteWhenMarked, html: htmlBlockWhenTagged, list: listWithCompiledRuleTest },
  });

  it.each(BODIES)("convert like the converter's own rules: $name", ({ markdown }) => {
    expect(quick.parse(markdown)).toBe(plain.parse(markdown));
  });
});
