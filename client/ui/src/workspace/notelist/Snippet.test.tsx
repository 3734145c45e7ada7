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
  it.each([
    { name: "a cut tag's tail at the start", text: '…rgb(185, 28, 28);">Effusion</span> in the <b>knee</b>…', out: "…Effusion in the <b>knee</b>…" },
    { name: "a cut tag's head at the end", text: "…<b>knee</b> swollen <span style=\"col", out: "…<b>knee</b> swollen " },
    { name: "a cut tag name at the start", text: "…an>left <b>knee</b>", out: "…left <b>knee</b>" },
    { name: "block tags part words, inline ones do not", text: "<p>Seen</p><p>to<strong>day</strong></p>", out: " Seen today " },
    { name: "character references written out", text: "A&amp;E &lt;2 days&gt; &quot;ok&quot;&nbsp;now", out: 'A&E <2 days> "ok" now' },
    { name: "a comparison in plain text stays", text: "BP < 120 and <b>pulse</b> > 60", out: "BP < 120 and <b>pulse</b> > 60" },
    { name: "the markers survive inside stored markup", text: '<span style="color: red"><b>Effusion</b></span>', out: "<b>Effusion</b>" },
  ])("$name", ({ text, out }) => {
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

  it("shows an em dash for an empty excerpt", () => {
    const { container } = render(<Snippet className="row-snippet" text="" />);
    expect(container.textContent).toBe("—");
  });
});
