import { Editor, generateHTML, generateJSON, type JSONContent } from "@tiptap/core";
import { CellSelection } from "@tiptap/pm/tables";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it, vi } from "vitest";

import { htmlToMarkdown } from "../../services/conversion/htmlToMarkdown";
import { markdownToHtml } from "../../services/conversion/markdownToHtml";
import { installConversionSession } from "../../services/conversion/session";
import { CORPUS_SERVER, CORPUS_TOKEN, NOTE_CORPUS } from "../../testSupport/noteCorpus";
import { applyCellFill } from "./applyCellFill";
import { buildExtensions } from "./extensions";

const extensions = buildExtensions();
const json = (html: string) => generateJSON(html, extensions);
const html = (doc: JSONContent) => generateHTML(doc, extensions);

/** Document builders over the schema's JSON. */
const text = (value: string, marks: JSONContent["marks"] = []): JSONContent => ({ type: "text", text: value, marks });
const p = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", content });
const cell = (type: "tableCell" | "tableHeader", style: string | null, label: string): JSONContent => ({
  type,
  attrs: { style },
  content: [p(text(label))],
});
const row = (...cells: JSONContent[]): JSONContent => ({ type: "tableRow", content: cells });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });

let editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors) editor.destroy();
  editors = [];
});

function editorWith(content: JSONContent | string): Editor {
  const editor = new Editor({ extensions, content });
  editors.push(editor);
  return editor;
}

/** The first paragraph's marks, by mark name. */
function marksOf(html: string): JSONContent["marks"] {
  return json(html).content?.[0]?.content?.[0]?.marks;
}

describe("note links", () => {
  it("read a.note-link[data-note-id] as a note link, never as a plain link, and write it with href #", () => {
    const anchor = '<p><a class="note-link" data-note-id="6f1c-2a9e" href="#">Plan</a></p>';
    expect(marksOf(anchor)).toEqual([{ type: "noteLink", attrs: { noteId: "6f1c-2a9e" } }]);
    expect(html(json(anchor))).toBe('<p><a data-note-id="6f1c-2a9e" class="note-link" href="#">Plan</a></p>');
  });

  it("need a data-note-id: without one the anchor is at most an ordinary link", () => {
    expect(marksOf('<p><a class="note-link" href="https://example.org">x</a></p>')?.map((mark) => mark.type)).toEqual(["link"]);
    expect(marksOf('<p><a class="note-link">x</a></p>')).toBeUndefined();
  });

  it("open through the onOpen option on a click, without the link mark's window.open", () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const opened: string[] = [];
    const editor = new Editor({
      extensions: buildExtensions({ onOpenNoteLink: (noteId) => opened.push(noteId) }),
      content: '<p>see <a class="note-link" data-note-id="beef-1234" href="#"><strong>Beta</strong></a></p>',
    });
    editors.push(editor);
    const inner = editor.view.dom.querySelector("a.note-link strong")!;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    inner.dispatchEvent(click);
    expect(opened).toEqual(["beef-1234"]);
    expect(click.defaultPrevented).toBe(true);
    expect(open).not.toHaveBeenCalled();
  });
});

describe("images", () => {
  it.each([
    { name: "a data: source", source: "data:image/png;base64,AAAA" },
    { name: "a data: source in capitals after blanks", source: " DATA:image/png;base64,AAAA" },
  ])("drop $name", ({ source }) => {
    expect(html(json(`<p>a</p><img src="${source}"><p>b</p>`))).toBe("<p>a</p><p>b</p>");
  });

  it("are blocks, and setImage refuses a data: source", () => {
    const editor = editorWith("<p>a</p>");
    expect(editor.commands.setImage({ src: "data:image/png;base64,AAAA" })).toBe(false);
    editor.commands.setImage({ src: "http://s/api/attachments/3?token=t", alt: "dot.png" });
    expect(editor.getHTML()).toContain('<img src="http://s/api/attachments/3?token=t" alt="dot.png">');
    expect(editor.getJSON().content?.some((node) => node.type === "image")).toBe(true);
  });
});

describe("table styles", () => {
  it.each(["tableCell", "tableHeader", "tableRow", "table"])("the style of a %s round-trips", (type) => {
    const source =
      '<table style="width: 300px;"><colgroup><col style="min-width: 40px;"></colgroup><tbody>' +
      '<tr style="background-color: red;"><th style="color: blue;"><p>h</p></th></tr>' +
      '<tr><td style="background-color: rgb(220, 252, 231);"><p>c</p></td></tr></tbody></table>';
    const once = html(json(source));
    expect(html(json(once))).toBe(once);
    const found: string[] = [];
    const walk = (node: JSONContent) => {
      if (node.type === type) found.push(node.attrs?.style);
      node.content?.forEach(walk);
    };
    walk(json(once));
    expect(found.filter(Boolean).length).toBeGreaterThan(0);
  });

  it("a set table style replaces the computed width; the column group stays", () => {
    const table = (style: string | null): JSONContent => ({
      type: "table",
      attrs: { style },
      content: [row(cell("tableCell", null, "a"), cell("tableCell", null, "b"))],
    });
    expect(html(doc(table("width: 300px")))).toMatch(/^<table style="width: 300px;"><colgroup><col style="min-width: 40px;"><col style="min-width: 40px;"><\/colgroup>/);
    expect(html(doc(table(null)))).toMatch(/^<table style="min-width: 80px;"><colgroup>/);
    expect(html(doc(table(null)))).not.toContain("style=\"\"");
  });

  it("keep only the properties a note may carry", () => {
    const out = html(json('<table><tbody><tr><td style="position: fixed; inset: 0; background-color: #fef3c7"><p>c</p></td></tr></tbody></table>'));
    expect(out).toContain('<td style="background-color: rgb(254, 243, 199);">');
    expect(out).not.toContain("fixed");
  });
});

it("a coloured span comes back the same after one pass", () => {
  const once = html(json('<p>a <span style="color: #b91c1c">red <span style="color: #1d4ed8">blue</span></span> word</p>'));
  expect(once).toContain("<span style=");
  expect(html(json(once))).toBe(once);
});

describe("applyCellFill", () => {
  const table = (...rows: JSONContent[]): JSONContent => ({ type: "table", content: rows });
  const styles = (editor: Editor) => {
    const found: (string | null)[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === "tableCell" || node.type.name === "tableHeader") found.push(node.attrs.style);
    });
    return found;
  };
  /** The cursor inside the n-th cell's text. */
  const cursorInCell = (editor: Editor, index: number) => {
    const positions: number[] = [];
    editor.state.doc.descendants((node, pos) => {
      if (node.type.name === "tableCell" || node.type.name === "tableHeader") positions.push(pos);
    });
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, positions[index]! + 3)));
    return positions;
  };

  it.each([
    { name: "fill replaces the old fill in place", before: "color: X; background-color: white", colour: "#dcfce7", after: "color: X; background-color: #dcfce7" },
    { name: "clearing keeps the other declarations", before: "color: X; background-color: #dcfce7", colour: null, after: "color: X" },
    { name: "clearing with the empty text", before: "color: X; background-color: #dcfce7", colour: "", after: "color: X" },
    { name: "a cell whose only style was a fill loses the attribute", before: "background-color: #dcfce7", colour: null, after: null },
    { name: "a new fill goes last; pieces without a key are dropped", before: "COLOR : X;junk; :y", colour: "#fef3c7", after: "color: X; background-color: #fef3c7" },
  ])("$name", ({ before, colour, after }) => {
    const editor = editorWith(doc(table(row(cell("tableCell", before, "one"), cell("tableCell", null, "two")))));
    cursorInCell(editor, 0);
    expect(applyCellFill(editor, colour)).toBe(true);
    expect(styles(editor)).toEqual([after, null]);
  });

  it("fills a cell selection over a header and a cell, in one transaction", () => {
    const editor = editorWith(doc(table(row(cell("tableHeader", null, "h"), cell("tableHeader", null, "h2")), row(cell("tableCell", null, "c"), cell("tableCell", null, "c2")))));
    const positions = cursorInCell(editor, 0);
    editor.view.dispatch(editor.state.tr.setSelection(CellSelection.create(editor.state.doc, positions[0]!, positions[2]!)));
    const dispatch = vi.spyOn(editor.view, "dispatch");
    applyCellFill(editor, "#dcfce7");
    expect(dispatch).toHaveBeenCalledTimes(1);
    expect(styles(editor)).toEqual(["background-color: #dcfce7", null, "background-color: #dcfce7", null]);
  });

  it("touches nothing and dispatches nothing outside a table", () => {
    const editor = editorWith("<p>plain</p>");
    const dispatch = vi.spyOn(editor.view, "dispatch");
    expect(applyCellFill(editor, "#dcfce7")).toBe(false);
    expect(dispatch).not.toHaveBeenCalled();
  });
});

describe("the stored dialect through the real schema", () => {
  /** One open and save: Markdown → editor → Markdown. */
  function saveCycle(markdown: string): string {
    const editor = editorWith(markdownToHtml(markdown, CORPUS_SERVER));
    return htmlToMarkdown(editor.getHTML());
  }

  it.each(NOTE_CORPUS)("$name settles after one save", ({ markdown, editorForm }) => {
    installConversionSession({ authToken: () => CORPUS_TOKEN, serverUrl: () => CORPUS_SERVER });
    const first = saveCycle(markdown);
    expect(saveCycle(first)).toBe(first);
    if (editorForm) expect(first).toBe(markdown);
  });

  it("keeps a checklist a checklist, nested and ticked", () => {
    installConversionSession({ authToken: () => null, serverUrl: () => "" });
    const editor = editorWith(markdownToHtml("- [x] done\n- [ ] todo\n  - [x] nested"));
    const items: [string, boolean][] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === "taskItem") items.push([node.firstChild!.textContent, node.attrs.checked]);
    });
    expect(items).toEqual([["done", true], ["todo", false], ["nested", true]]);
  });
});
