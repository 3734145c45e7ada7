import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { readableExcerpt, Snippet, splitSnippet } from "./Snippet";

describe("splitSnippet", () => {
  it.each([
    { name: "no marker", text: "plain words", pieces: [["plain words", false]] },
    { name: "one match", text: "a <b>knee</b> pain", pieces: [["a ", false], ["knee", true], [" pain", false]] },
    { name: "two adjacent matches join", text: "<b>knee</b><b>pain</b> left", pieces: [["kneepain", true], [" left", false]] },
    { name: "an unclosed mark runs to the end", text: "x <b>knee pain", pieces: [["x ", false], ["knee pain", true]] },
    { name: "a stray close is dropped", text: "knee</b> pain", pieces: [["knee pain", false]] },
    { name: "an open inside a mark is dropped", text: "<b>kn<b>ee</b> x", pieces: [["knee", true], [" x", false]] },
    { name: "ellipses at both ends stay text", text: "…seen for <b>knee</b> pain…", pieces: [["…seen for ", false], ["knee", true], [" pain…", false]] },
    { name: "other tags are text", text: "<img src=x onerror=alert(1)> <b>pneumonia</b>", pieces: [["<img src=x onerror=alert(1)> ", false], ["pneumonia", true]] },
    { name: "nothing at all", text: "", pieces: [] },
  ])("$name", ({ text, pieces }) => {
    expect(splitSnippet(text).map((piece) => [piece.text, piece.marked])).toEqual(pieces);
  });
});

describe("readableExcerpt", () => {
  // Each case: the excerpt as the server cut it, and what the list shows of it.
  const cases: Record<string, [string, string]> = {
    "a cut tag's tail at the start": ['…rgb(185, 28, 28);">Effusion</span> in the <b>knee</b>…', "…Effusion in the <b>knee</b>…"],
    "a cut tag's head at the end": ["…<b>knee</b> swollen <span style=\"col", "…<b>knee</b> swollen "],
    "a cut tag name at the start": ["…an>left <b>knee</b>", "…left <b>knee</b>"],
    "block tags part words, inline ones do not": ["<p>Seen</p><p>to<strong>day</strong></p>", " Seen today "],
    "character references written out": ["A&amp;E &lt;2 days&gt; &quot;ok&quot;&nbsp;now", 'A&E <2 days> "ok" now'],
    "a comparison in plain text stays": ["BP < 120 and <b>pulse</b> > 60", "BP < 120 and <b>pulse</b> > 60"],
    "the markers survive inside stored markup": ['<span style="color: red"><b>Effusion</b></span>', "<b>Effusion</b>"],
  };
  it.each(Object.entries(cases))("%s", (_name, [text, out]) => {
    expect(readableExcerpt(text)).toBe(out);
  });
});

describe("Snippet", () => {
  it("shows the note's text without its markup and matches as marks, never as elements", () => {
    const { container } = render(<Snippet className="card-snippet" text={'<img src=x onerror="window.__pwned=1"> <b>pneumonia</b> <script>x</script>'} />);
    const box = container.querySelector(".card-snippet")!;
    expect(box.querySelector("img, script")).toBeNull();
    expect(box.textContent).toBe(" pneumonia x");
    expect([...box.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["pneumonia"]);
  });

  it.each([
    { name: "no excerpt and no body", text: "", preview: "", shown: "—" },
    { name: "a body's start, as plain words", text: "", preview: "- [x] Bloods <b>done</b>\n- [ ] ECG", shown: "☑ Bloods done ☐ ECG" },
    { name: "a body of markup only", text: "", preview: "![scan](att://3)", shown: "—" },
    { name: "a search hit's excerpt before the body's start", text: "a <b>match</b>", preview: "Body", shown: "a match" },
  ])("$name", ({ text, preview, shown }) => {
    const { container } = render(<Snippet className="row-snippet" text={text} preview={preview} />);
    expect(container.textContent).toBe(shown);
    expect(container.querySelectorAll("b").length).toBe(0);
  });
});
