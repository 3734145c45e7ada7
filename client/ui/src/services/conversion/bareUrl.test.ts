import { Marked } from "marked";
import { describe, expect, it } from "vitest";

import { bareUrlWhenAddressLike, mayStartBareUrl } from "./bareUrl";

const BODIES: { name: string; markdown: string }[] = [
  { name: "an https address", markdown: "See https://clinic.test/a?b=1 today." },
  { name: "an address in capitals", markdown: "See HTTPS://CLINIC.TEST/A and Www.clinic.test." },
  { name: "www without a scheme", markdown: "Go to www.clinic.test/path, then back." },
  { name: "ftp", markdown: "Files at ftp://files.clinic.test/x" },
  { name: "an e-mail address", markdown: "Write to ann.smith+lab@clinic.test now." },
  { name: "mailto and xmpp", markdown: "mailto:ann@clinic.test or xmpp:bob@chat.clinic.test/desk" },
  { name: "an address inside emphasis and brackets", markdown: "*https://clinic.test* (www.clinic.test) _ann@clinic.test_" },
  { name: "an address in a link is not linked twice", markdown: "[https://clinic.test](https://clinic.test)" },
  { name: "no address at all", markdown: "The patient reports *mild* discomfort, relieved by rest and **ice**." },
  { name: "almost addresses", markdown: "http:/x www clinic.test @ann a@b mailto: 2+2@" },
  { name: "an address after punctuation", markdown: "Seen (https://clinic.test/x).\n\n- www.clinic.test\n" },
];

describe("the bare-address quick answer", () => {
  const plain = new Marked({ gfm: true, breaks: false, async: false });
  const quick = new Marked({ gfm: true, breaks: false, async: false, tokenizer: { url: bareUrlWhenAddressLike } });

  it.each(BODIES)("converts like the converter's own rule: $name", ({ markdown }) => {
    expect(quick.parse(markdown)).toBe(plain.parse(markdown));
  });

  it.each([
    { src: "The patient", expected: false },
    { src: " https://x.test", expected: false },
    { src: "hTTp://x.test", expected: true },
    { src: "ann@clinic.test", expected: true },
    { src: "WWW.clinic.test", expected: true },
  ])("answers $expected for '$src'", ({ src, expected }) => {
    expect(mayStartBareUrl(src)).toBe(expected);
  });
});
