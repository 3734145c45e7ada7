import { Marked } from "marked";
import { describe, expect, it } from "vitest";

import { markdownToHtml } from "./markdownToHtml";
import { mayStartSetextHeading, setextHeadingWhenUnderlined } from "./setextHeading";

const BODIES: { name: string; markdown: string }[] = [
  { name: "underlined with =", markdown: "Title\n===\n\nText" },
  { name: "underlined with -, indented three", markdown: "Title\n   ---\nText" },
  { name: "two lines of text, then the underline", markdown: "First line\nsecond line\n----\n" },
  { name: "an underline after a blank line is a rule", markdown: "Text\n\n---\n" },
  { name: "indented four: no underline", markdown: "Text\n    ===\n" },
  { name: "paragraph then a list", markdown: "Before the visit:\n- bloods\n- lab\n" },
  { name: "paragraph then a heading", markdown: "Text\n# Heading\nMore\n===\n" },
  { name: "paragraph then a quote with an underline", markdown: "Text\n> quoted\n---\n" },
  { name: "paragraph then a fence", markdown: "Text\n```\ncode\n```\n" },
  { name: "paragraph then raw HTML", markdown: 'Text\n<div style="color: red">x</div>\n\n' },
  { name: "emphasis at line starts", markdown: "Text\n*mild* pain\n_note_\n=\n" },
  { name: "a numbered line", markdown: "Text\n1. first\n" },
  { name: "a table row", markdown: "a | b\n--|--\n1 | 2\n" },
  { name: "long plain paragraphs", markdown: "Line one\nline two\nline three\n\nAnother\nparagraph\n" },
  { name: "last line without newline", markdown: "Text\nmore" },
  { name: "tabs and blanks on the blank line", markdown: "Text\n \t\n===\n" },
];

describe("the setext-heading quick answer", () => {
  const plain = new Marked({ gfm: true, breaks: false, async: false });
  const quick = new Marked({ gfm: true, breaks: false, async: false, tokenizer: { lheading: setextHeadingWhenUnderlined } });

  it.each(BODIES)("converts like the converter's own rule: $name", ({ markdown }) => {
    expect(quick.parse(markdown)).toBe(plain.parse(markdown));
  });

  it.each([
    { src: "One line", expected: false },
    { src: "Text\nmore text\n\nTitle\n===\n", expected: false },
    { src: "Text\n===", expected: true },
    { src: "Text\n - item", expected: true },
    { src: "Text\n    ===\n", expected: false },
  ])("answers $expected for $src", ({ src, expected }) => {
    expect(mayStartSetextHeading(src)).toBe(expected);
  });

  it("keeps setext headings in the note dialect", () => {
    expect(markdownToHtml("Plan\n====\n\nRest")).toBe("<h1>Plan</h1>\n<p>Rest</p>\n");
  });
});
