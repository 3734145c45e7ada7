// A save writes back what the user did not touch exactly as it was stored:
// bodies of the shapes clinics hold (ENEX checklists, nested and mixed
// lists, lists under headings, loose lists, soft line breaks, raw HTML) are
// opened in the real schema, edited by one character or one tick, and the
// stored body differs from the one read by that change alone.

import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";

import { documentMarkdown } from "./documentMarkdown";
import type { DocumentSource } from "./sourceDocument";
import { replaceDocument, spliceEdit } from "./sourceDocument";
import { buildExtensions } from "./schema/extensions";

const BASE = "http://clinic.test:8443/";
let editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors) editor.destroy();
  editors = [];
});

interface Opened {
  editor: Editor;
  hold: { source: DocumentSource | null };
  saved: () => string;
}

function opened(markdown: string): Opened {
  const editor = new Editor({ extensions: buildExtensions(), content: "" });
  editors.push(editor);
  const hold = { source: null as DocumentSource | null };
  replaceDocument(editor, hold, markdown, BASE);
  // As the take-in does: the schema's own normalisation runs before the user's first step.
  editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false));
  return { editor, hold, saved: () => documentMarkdown(editor.state.doc, editor.schema, hold.source) };
}

/** The end of the text block holding `text` (its first occurrence). */
function endOfTextBlock(editor: Editor, text: string): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found >= 0) return false;
    if (node.isTextblock && node.textContent === text) found = pos + node.nodeSize - 1;
    return true;
  });
  if (found < 0) throw new Error(`no text block "${text}"`);
  return found;
}

function typeAfter(editor: Editor, text: string, typed: string) {
  editor.view.dispatch(editor.state.tr.insertText(typed, endOfTextBlock(editor, text)));
}

/** Flips the checklist item whose text is `text`. */
function tick(editor: Editor, text: string) {
  let done = false;
  editor.state.doc.descendants((node, pos) => {
    if (done || node.type.name !== "taskItem" || node.firstChild?.textContent !== text) return !done;
    editor.view.dispatch(editor.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked: !node.attrs.checked }));
    done = true;
    return false;
  });
  if (!done) throw new Error(`no checklist item "${text}"`);
}

/** A new checklist or plain item after the item whose text is `text`, holding `typed`. */
function newItemAfter(editor: Editor, text: string, typed: string) {
  editor.commands.setTextSelection(endOfTextBlock(editor, text));
  editor.commands.splitListItem(editor.schema.nodes.taskItem && editor.state.selection.$from.node(-1).type.name === "taskItem" ? "taskItem" : "listItem");
  editor.view.dispatch(editor.state.tr.insertText(typed));
}

/** Bodies as clinics hold them; each has a "Note" paragraph before and an "End" one after its list. */
const SHAPES = [
  { name: "an ENEX checklist", list: "- [x] Chest X-ray\n- [ ] Bloods", first: "Chest X-ray", last: "Bloods" },
  { name: "an ENEX checklist with an empty box", list: "- [ ] Fridge temperature logged\n- [ ] &nbsp;\n- [x] Restock gloves", first: "Fridge temperature logged", last: "Restock gloves" },
  { name: "a nested list in its own style", list: "* Meds\n    * Ramipril 5 mg\n    * Aspirin\n* Allergies", first: "Meds", last: "Allergies" },
  { name: "a nested checklist", list: "- [ ] Plan\n  - [x] Bloods booked\n  - [ ] ECG\n- [x] Letter", first: "Plan", last: "Letter" },
  { name: "a mixed checklist", list: "- [x] Bloods\n- Fasting from midnight\n- [ ] ECG", first: "Bloods", last: "ECG" },
  { name: "a numbered list with tasks as text", list: "1) [x] Call lab\n2) [ ] Call GP", first: "[x] Call lab", last: "[ ] Call GP" },
  { name: "a loose list", list: "-   one\n\n-   two\n\n-   three", first: "one", last: "three" },
  { name: "a list right under a heading", list: "## Tasks\n- [ ] Repeat BP\n- [x] Book ECG", first: "Repeat BP", last: "Book ECG", heading: "Tasks" },
  { name: "a list after a paragraph line", list: "Tasks\n+ Repeat BP\n+ Book ECG", first: "Repeat BP", last: "Book ECG" },
];

const bodyOf = (list: string) => `Note from the visit,\nwritten over two lines\n\n${list}\n\nEnd *of* note \\[x]\n`;

describe("a save writes untouched text as it was stored", () => {
  it.each(SHAPES)("$name: opened and saved as it is, the same bytes", ({ list }) => {
    expect(opened(bodyOf(list)).saved()).toBe(bodyOf(list));
  });

  it.each(SHAPES)("$name: a character typed in the paragraph before it changes that character alone", ({ list }) => {
    const note = opened(bodyOf(list));
    typeAfter(note.editor, "Note from the visit, written over two lines", "!");
    expect(note.saved()).toBe(bodyOf(list).replace("two lines\n", "two lines!\n"));
  });

  it.each(SHAPES)("$name: a character typed after it changes that character alone", ({ list }) => {
    const note = opened(bodyOf(list));
    typeAfter(note.editor, "End of note [x]", "!");
    expect(note.saved()).toBe(bodyOf(list).replace("\\[x]\n", "\\[x]!\n"));
  });

  it.each(SHAPES)("$name: a character typed in its last item changes that character alone", ({ list, last }) => {
    const note = opened(bodyOf(list));
    typeAfter(note.editor, last, "!");
    const at = bodyOf(list).lastIndexOf(last) + last.length;
    expect(note.saved()).toBe(bodyOf(list).slice(0, at) + "!" + bodyOf(list).slice(at));
  });

  it.each(SHAPES.filter((shape) => shape.heading))("$name: a character typed in the heading changes that character alone", ({ list, heading }) => {
    const note = opened(bodyOf(list));
    typeAfter(note.editor, heading!, "!");
    expect(note.saved()).toBe(bodyOf(list).replace(`## ${heading}\n`, `## ${heading}!\n`));
  });

  it.each([
    { name: "checked to open", body: "- [x] Fridge temperature logged\n- [ ] Restock gloves", item: "Fridge temperature logged", after: "- [ ] Fridge temperature logged\n- [ ] Restock gloves" },
    { name: "open to checked", body: "- [ ] Fridge temperature logged\n- [ ] Restock gloves", item: "Restock gloves", after: "- [ ] Fridge temperature logged\n- [x] Restock gloves" },
    { name: "a capital box", body: "* [X] A\n* [ ] B", item: "A", after: "* [ ] A\n* [ ] B" },
    { name: "a nested box", body: "- [ ] Plan\n    - [ ] Bloods\n    - [ ] ECG", item: "ECG", after: "- [ ] Plan\n    - [ ] Bloods\n    - [x] ECG" },
    { name: "in a loose checklist", body: "- [ ] A\n\n- [ ] B\n\nAfter", item: "B", after: "- [ ] A\n\n- [x] B\n\nAfter" },
    { name: "in a mixed list", body: "- [ ] A\n- plain\n- [ ] B", item: "B", after: "- [ ] A\n- plain\n- [x] B" },
  ])("ticking a box ($name) changes that box alone", ({ body, item, after }) => {
    const note = opened(body);
    tick(note.editor, item);
    expect(note.saved()).toBe(after);
  });

  it.each([
    { name: "a tight checklist", body: "- [x] A\n- [ ] B", after: "B", typed: "C", saved: "- [x] A\n- [ ] B\n- [ ] C" },
    { name: "a loose list", body: "* one\n\n* two", after: "two", typed: "three", saved: "* one\n\n* two\n\n* three" },
    { name: "a numbered list", body: "1. one\n2. two", after: "two", typed: "three", saved: "1. one\n2. two\n3. three" },
    { name: "the middle of a checklist", body: "- [x] A\n- [ ] B", after: "A", typed: "A2", saved: "- [x] A\n- [ ] A2\n- [ ] B" },
  ])("a new item in $name is written in the list's own style, the others as stored", ({ body, after, typed, saved }) => {
    const note = opened(body);
    newItemAfter(note.editor, after, typed);
    expect(note.saved()).toBe(saved);
  });

  it("a line typed below an imported checklist leaves the checklist as stored", () => {
    const note = opened("- [x] A\n- [ ] B");
    const end = note.editor.state.doc.content.size;
    note.editor.view.dispatch(note.editor.state.tr.insert(end, note.editor.schema.nodes.paragraph!.create(null, note.editor.schema.text("Seen again"))));
    expect(note.saved()).toBe("- [x] A\n- [ ] B\n\nSeen again");
  });

  it.each([
    { name: "link definitions", body: "See [the leaflet][l].\n\n[l]: https://example.org/leaflet\n\nNext" },
    { name: "a comment", body: "<!-- imported -->\n\nNext" },
    { name: "an HTML table", body: 'Before\n\n<table style="width: 200px"><colgroup><col></colgroup><tbody><tr><td><p>x</p></td></tr></tbody></table>\n\nNext' },
    { name: "blank lines at both ends", body: "\n\nNext\n\n\n" },
  ])("$name stay as stored around an edit", ({ body }) => {
    const note = opened(body);
    typeAfter(note.editor, "Next", "!");
    expect(note.saved()).toBe(body.replace("Next", "Next!"));
  });
});

describe("an edited block keeps its stored text around the edit", () => {
  it.each([
    { name: "typed at the end", stored: "a\nb", before: "a b", after: "a bc", saved: "a\nbc" },
    { name: "typed at the start", stored: "a\nb", before: "a b", after: "xa b", saved: "xa\nb" },
    { name: "typed in the middle, stored alike before it", stored: "ab\nc", before: "ab c", after: "aXb c", saved: "aXb\nc" },
    { name: "removed after a soft break", stored: "a\nbc", before: "a bc", after: "a b", saved: "a\nb" },
    { name: "stored unlike on both sides", stored: "a\nb\nc", before: "a b c", after: "a X c", saved: "a X c" },
  ])("$name", ({ stored, before, after, saved }) => {
    expect(spliceEdit(stored, before, after)).toBe(saved);
  });
});
