import { Lexer, Marked, Tokenizer } from "marked";
import { describe, expect, it } from "vitest";

import { plainRunAt, plainTextRun } from "./plainText";

const BODIES: { name: string; markdown: string }[] = [
  { name: "emphasis between plain words", markdown: "The patient reports *mild* discomfort, relieved by rest and **ice**. Again." },
  { name: "an e-mail address after words", markdown: "Write to the desk ann.smith+lab@clinic.test now." },
  { name: "an address running through marks", markdown: "see a*b_c@clinic.test and x~y`z@d.test" },
  { name: "schemes and www", markdown: "go to http://clinic.test or www.clinic.test, (www.x.test) mailto:a@b.test xmpp:c@d.test" },
  { name: "hard breaks", markdown: "first line  \nsecond line\\\nthird\nfourth   \nfifth" },
  { name: "character references", markdown: "a &amp; b &#35; c &#x41; d & e &copy; f" },
  { name: "code and strike marks", markdown: "``two`` `one` ~~struck~~ ~one~ text~ and` open" },
  { name: "raw tags and escapes", markdown: "a <span>b</span> c \\*d\\* e <b>f</b> ! [not a link] ![img](x.png)" },
  { name: "underscores inside and around words", markdown: "snake_case_name and _em_ and __strong__ a_b" },
  { name: "a note link's title", markdown: "See [[First visit|6f1c2a9e]] and [[a@b.test|abcd]]." },
  { name: "accents and symbols", markdown: "Bénédicte’s “notes” — 5 °C ± 2 µg" },
  { name: "raw text in a pre block", markdown: "<pre>\na & b *c*\n</pre>\n\ntext" },
];

describe("the plain-run quick answer", () => {
  const plain = new Marked({ gfm: true, breaks: false, async: false });
  const quick = new Marked({ gfm: true, breaks: false, async: false, tokenizer: { inlineText: plainTextRun } });

  it.each(BODIES)("converts like the converter's own rule: $name", ({ markdown }) => {
    expect(quick.lexer(markdown)).toEqual(plain.lexer(markdown));
    expect(quick.parse(markdown)).toBe(plain.parse(markdown));
  });

  // Runs of pieces the rule treats apart, in every order: each run the quick
  // answer takes must be the one the rule reads.
  it("takes no run the rule would read otherwise", () => {
    const pieces = ["a", "w", "www.", " ", "  ", "\n", "*", "_", "`", "~", "@", ":", "&", "&#35;", "!", "[", "<", ".", "-", "http://", "mailto:", "x@y", "é"];
    const tokenizer = (new Lexer({ gfm: true }) as unknown as { tokenizer: Tokenizer }).tokenizer;
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    let taken = 0;
    for (let round = 0; round < 20_000; round++) {
      let src = "";
      for (let length = 1 + next(12); length > 0; length--) src += pieces[next(pieces.length)];
      const run = plainRunAt(src);
      if (run === undefined) continue;
      taken++;
      expect([src, run]).toEqual([src, Tokenizer.prototype.inlineText.call(tokenizer, src)?.raw]);
    }
    expect(taken).toBeGreaterThan(1_000);
  });

  it.each([
    { src: "plain words *then", expected: "plain words " },
    { src: "*then words", expected: "*then words" },
    { src: "words ending the text", expected: "words ending the text" },
    { src: "ann@clinic.test", expected: undefined },
    { src: "words then a*b@c.test", expected: undefined },
    { src: "words *then* c@d.test", expected: "words " },
    { src: "`code`", expected: undefined },
    { src: "a  \nb", expected: undefined },
  ])("answers $expected for '$src'", ({ src, expected }) => {
    expect(plainRunAt(src)).toBe(expected);
  });
});
