import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { Snippet, splitSnippet } from "./Snippet";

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

describe("Snippet", () => {
  it("shows markup of the note as characters and matches as marks, never as elements", () => {
    const { container } = render(<Snippet className="card-snippet" text={'<img src=x onerror="window.__pwned=1"> <b>pneumonia</b> <script>x</script>'} />);
    const box = container.querySelector(".card-snippet")!;
    expect(box.querySelector("img, script")).toBeNull();
    expect(box.textContent).toBe('<img src=x onerror="window.__pwned=1"> pneumonia <script>x</script>');
    expect([...box.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["pneumonia"]);
  });

  it("shows an em dash for an empty excerpt", () => {
    const { container } = render(<Snippet className="row-snippet" text="" />);
    expect(container.textContent).toBe("—");
  });
});
