import { describe, expect, it } from "vitest";

import { bodyPreview } from "./bodyPreview";

describe("a body's start as a card shows it", () => {
  it.each([
    { name: "plain lines", body: "Seen today.\nBP 150/95", shown: "Seen today. BP 150/95" },
    { name: "an ENEX checklist", body: "- [x] Chest X-ray\n- [ ] Bloods", shown: "☑ Chest X-ray ☐ Bloods" },
    { name: "headings, quotes and lists", body: "## Plan\n\n> said so\n\n1. first\n* second", shown: "Plan said so first second" },
    { name: "emphasis, code and escapes", body: "**worse** at *night*, `ibuprofen`, 1\\. not a list, a\\_b, snake_case", shown: "worse at night, ibuprofen, 1. not a list, a_b, snake_case" },
    { name: "links, images and note links", body: "See [[First visit|6f1c2a9e-8b7d]] and [leaflet](https://x.test/a) ![scan](att://12)", shown: "See First visit and leaflet" },
    { name: "HTML islands", body: '<p style="text-align: center">Centred &amp; <span style="color: red">red</span></p>\n\nnext', shown: "Centred & red next" },
    { name: "a tag cut by the bound", body: 'Text <span style="col', shown: "Text" },
    { name: "a code fence and a rule", body: "```\nx = 1\n```\n\n* * *\n\nafter", shown: "x = 1 after" },
    { name: "nothing but markup", body: "<!-- imported -->\n\n![scan](att://1)", shown: "" },
    { name: "text that looks like a tag", body: "a &lt;b&gt; c", shown: "a <b> c" },
  ])("$name", ({ body, shown }) => {
    expect(bodyPreview(body)).toBe(shown);
  });
});
